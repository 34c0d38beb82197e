// The folder for the automatic copies of the server's snapshots: shown, typed, picked, saved and
// stopped in one widget, used by the overview's backups card and by the setup's last step.
import { useId, useState } from "preact/hooks";
import { errorString, invoke, openFolderDialog } from "../bridge";
import { useCommandRunner } from "../hooks";
import { formatDateTime, t } from "../i18n";
import { Button, Field, Input } from "../kit";
import type { BackupTargetResult, Backups } from "../records";
import type { Tone } from "../status";
import { ErrorText, StatusLine } from "../widgets";

// Path examples, written into the messages as placeholders so that no translation can bend them.
// A full path starts with "/"; a network folder the server can reach is a share mounted on its
// machine, while one opened in the desktop session (GVFS) lives under the user's runtime folder.
export const UNC_START = "/";
export const SHARE_FORM = "/mnt/share";
export const DRIVE_EXAMPLE = "/media/backup/Morvantide backups";
export const MAPPED_DRIVE_EXAMPLE = "/run/user/1000/gvfs";

export type RefusalReason = "not_absolute" | "inside_data_dir" | "not_found" | "not_a_directory" | "not_writable";

/** The path to save: the trimmed text, or null when nothing is left. */
export function folderPathOf(text: string): string | null {
  const trimmed = text.trim();
  return trimmed === "" ? null : trimmed;
}

export function refusalReasonOf(reason: string | null | undefined): RefusalReason {
  switch (reason) {
    case "not_absolute":
    case "inside_data_dir":
    case "not_found":
    case "not_a_directory":
      return reason;
    default:
      return "not_writable";
  }
}

export function backupRefusalText(reason: string | null | undefined, detail: string | null | undefined): string {
  switch (refusalReasonOf(reason)) {
    case "not_absolute":
      return t("Type the full path, starting with {uncStart}.", { uncStart: UNC_START });
    case "inside_data_dir":
      return t("Choose a folder outside the Morvantide Ro data folder.");
    case "not_found":
      return t(
        "The server cannot see this folder. It runs as a system service, so a share opened in your desktop session, such as {mapped}, is invisible to it: use a share mounted on the server's machine, such as {uncForm}, instead.",
        { mapped: MAPPED_DRIVE_EXAMPLE, uncForm: SHARE_FORM },
      );
    case "not_a_directory":
      return t("That path is a file, not a folder.");
    case "not_writable":
      return detail
        ? t("The server cannot write to this folder ({detail}).", { detail })
        : t("The server cannot write to this folder.");
  }
}

export interface CopyStatus {
  tone: Tone;
  text: string;
  detail: string | null;
}

/** How the automatic copies went; null while no folder is set. */
export function copyStatus(backups: Backups | null | undefined): CopyStatus | null {
  if (!backups || backups.target === null || backups.target === undefined) return null;
  const at = backups.last_copy_at;
  const when = at === null || at === undefined ? null : formatDateTime(at);
  if (backups.last_copy_error) {
    return {
      tone: "stop",
      text: t("The last copy failed: {error}", { error: backups.last_copy_error }),
      detail: when === null ? null : t("Last copy: {when}", { when }),
    };
  }
  if (when === null) return { tone: "warn", text: t("No copy yet"), detail: null };
  return { tone: "run", text: t("Last copy: {when}", { when }), detail: null };
}

export interface BackupTargetEditorProps {
  backups: Backups | null | undefined;
  /** Run and awaited after every saved change, to bring the new state in. */
  onSaved: () => Promise<unknown> | void;
}

export function BackupTargetEditor({ backups, onSaved }: BackupTargetEditorProps) {
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState("");
  const runner = useCommandRunner();
  const inputId = useId();
  const current = backups?.target ?? null;
  const showForm = current === null || editing;
  const path = folderPathOf(text);
  const status = copyStatus(backups);

  const save = (target: string | null) =>
    runner.run(async () => {
      const result = await invoke<BackupTargetResult>("set_backup_target", { path: target });
      if (result.status === "refused") {
        runner.setError(backupRefusalText(result.reason, result.detail));
        return;
      }
      setEditing(false);
      if (target === null) setText("");
      await onSaved();
    });

  const submit = (event: Event) => {
    event.preventDefault();
    if (runner.busy || path === null) return;
    void save(path);
  };

  const choose = async () => {
    runner.setError(null);
    try {
      const chosen = await openFolderDialog({
        directory: true,
        multiple: false,
        title: t("Choose the folder for automatic copies"),
      });
      if (typeof chosen === "string" && chosen !== "") setText(chosen);
    } catch (failure) {
      runner.setError(t("The folder window could not be opened ({reason}).", { reason: errorString(failure) }));
    }
  };

  return (
    <div class="win-target">
      {current !== null ? (
        <>
          <dl class="win-kv">
            <dt>{t("Folder")}</dt>
            <dd>
              <span class="win-path ui-mono">{current}</span>
            </dd>
          </dl>
          {status ? <StatusLine tone={status.tone} text={status.text} detail={status.detail} /> : null}
        </>
      ) : (
        <StatusLine tone="warn" lit={false} text={t("No folder for automatic copies")} />
      )}
      {showForm ? (
        <form noValidate onSubmit={submit}>
          <Field
            id={inputId}
            label={t("Folder for the copies")}
            hint={t(
              "Type or paste the full path, for example {driveExample} or {shareForm}. The server runs as a system service and cannot see shares opened in your desktop session, so mount a network folder on the server's machine, for example at {shareForm}.",
              { driveExample: DRIVE_EXAMPLE, shareForm: SHARE_FORM },
            )}
          >
            <div class="win-folder">
              <Input
                id={inputId}
                value={text}
                placeholder={DRIVE_EXAMPLE}
                autocomplete="off"
                spellcheck={false}
                disabled={runner.busy}
                onInput={(event) => {
                  setText(event.currentTarget.value);
                  runner.setError(null);
                }}
              />
              <Button disabled={runner.busy} onClick={() => void choose()}>
                {t("Choose folder…")}
              </Button>
            </div>
          </Field>
          <div class="win-actions">
            <Button variant="primary" type="submit" disabled={runner.busy || path === null}>
              {t("Save")}
            </Button>
            {current !== null ? (
              <Button
                disabled={runner.busy}
                onClick={() => {
                  setEditing(false);
                  runner.setError(null);
                }}
              >
                {t("Cancel")}
              </Button>
            ) : null}
          </div>
        </form>
      ) : (
        <div class="win-actions">
          <Button
            disabled={runner.busy}
            onClick={() => {
              setText(current ?? "");
              runner.setError(null);
              setEditing(true);
            }}
          >
            {t("Change…")}
          </Button>
          <Button disabled={runner.busy} onClick={() => void save(null)}>
            {t("Stop automatic copies")}
          </Button>
        </div>
      )}
      <ErrorText text={runner.error} />
    </div>
  );
}
