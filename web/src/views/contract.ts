// What the shell hands to each view.
import type { AppPrefs, HealthState, OsTrust, ServerReadout, ServiceState, SessionState, TrustResult } from "../records";

export type ViewId = "overview" | "setup" | "people" | "qr" | "settings" | "updates";

/** The setup progress that the Setup view reports: it drives the overview's setup card. */
export interface SetupProgress {
  done: number;
  total: number;
  finished: boolean;
  firstIncomplete: string | null;
}

export interface OverviewViewProps {
  health: HealthState;
  session: SessionState;
  service: ServiceState;
  osTrust: OsTrust;
  info: ServerReadout | null;
  prefs: AppPrefs | null;
  setup: SetupProgress | null;
  onSession: (session: SessionState) => void;
  onTrusted: (result: TrustResult) => void;
  openWebApp: () => Promise<void>;
  backupNow: () => Promise<void>;
  refreshInfo: () => void;
  continueSetup: () => void;
}

export interface SetupViewProps {
  health: HealthState;
  session: SessionState;
  service: ServiceState;
  active: boolean;
  resumeSignal: number;
  onProgress: (progress: SetupProgress) => void;
  onGoOverview: () => void;
  openWebApp: () => Promise<void>;
  showQr: () => void;
}

export interface PeopleViewProps {
  session: SessionState;
  health: HealthState;
  active: boolean;
  onGoOverview: () => void;
}

export interface PlantQrViewProps {
  session: SessionState;
  onGoOverview: () => void;
}

export interface SettingsViewProps {
  health: HealthState;
  session: SessionState;
  service: ServiceState;
  osTrust: OsTrust;
  info: ServerReadout | null;
  prefs: AppPrefs | null;
  prefsError: string | null;
  onPrefs: (prefs: AppPrefs) => void;
  onSession: (session: SessionState) => void;
  onTrusted: (result: TrustResult) => void;
  openWebApp: () => Promise<void>;
}

export interface UpdatesViewProps {
  health: HealthState;
}
