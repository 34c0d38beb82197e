#!/usr/bin/env bash
# Plays the technician's phone against the stand-in server that scripts/run.sh started, so that
# the setup's phone steps can be finished on a PC without a phone:
#
#   bash scripts/standin.sh phone CODE   signs a phone in with the invite CODE (the phone step)
#   bash scripts/standin.sh task done    marks the first task done, as Done on the phone would
#
# It finds the stand-in by its folder, $XDG_STATE_HOME/morvantide-ro-standin (else
# ~/.local/state/morvantide-ro-standin): its port in standin.log, and its certificate authority,
# against which the stand-in's certificate is checked.
set -euo pipefail
standin_data="${XDG_STATE_HOME:-$HOME/.local/state}/morvantide-ro-standin"

usage() {
  echo "usage: bash scripts/standin.sh phone CODE | task done" >&2
  exit 2
}
case "${1:-}" in
  phone) (($# == 2)) || usage ;;
  task) (($# == 2)) && [[ $2 == done ]] || usage ;;
  *) usage ;;
esac

port=""
[[ -f "$standin_data/standin.log" ]] && port=$(awk '$1 == "port" { print $2; exit }' "$standin_data/standin.log")
if [[ -z "$port" || ! -f "$standin_data/standin-ca.pem" ]]; then
  echo "No stand-in server was started here (nothing in $standin_data): start it with bash scripts/run.sh." >&2
  exit 1
fi

exec python3 - "$port" "$standin_data/standin-ca.pem" "$@" <<'PYTHON'
import json
import os
import re
import ssl
import sys
import urllib.error
import urllib.parse
import urllib.request

port, ca_file, command, argument = sys.argv[1:5]
base = f"https://127.0.0.1:{port}"
context = ssl.create_default_context(cafile=ca_file)


def fail(text):
    print(text, file=sys.stderr)
    sys.exit(1)


def call(method, path, body=None):
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json", "Accept": "application/json"})
    try:
        with urllib.request.urlopen(request, context=context, timeout=10) as reply:
            text = reply.read()
            return json.loads(text) if text else None
    except urllib.error.HTTPError as refusal:
        try:
            answer = json.load(refusal)
        except ValueError:
            answer = {}
        return {"refused": refusal.code, "reason": answer.get("reason") or answer.get("error") or ""}
    except (urllib.error.URLError, OSError) as error:
        if isinstance(getattr(error, "reason", error), ssl.SSLCertVerificationError):
            fail(f"The server on 127.0.0.1:{port} is not the stand-in of this folder: its certificate is not "
                 f"signed by standin-ca.pem in {os.path.dirname(ca_file)}.")
        fail(f"Nothing answers as the stand-in on 127.0.0.1:{port} ({getattr(error, 'reason', error)}): "
             "start it with bash scripts/run.sh.")


if command == "phone":
    # As the window and the program read it: blanks and "-" do not count, letters in either case.
    plain = re.sub(r"[\s-]", "", argument).upper()
    if not re.fullmatch(r"[A-Z2-7]{8}", plain):
        fail(f"Not an invite code: {argument} (eight letters and digits from 2 to 7, as XXXX-XXXX).")
    code = plain[:4] + "-" + plain[4:]
    answer = call("POST", "/standin/phones", {"code": code})
    if answer and "refused" in answer:
        fail(f"The stand-in took no phone with {code}: {answer['reason']}.")
    print(f"A phone signed in with the invite {code}.")
else:
    orders = call("GET", "/standin/work-orders")["work_orders"]
    waiting = [order for order in orders if order["status"] not in ("done", "closed")]
    if not waiting:
        fail("The stand-in has no open work order: create the first task in the window first.")
    task = waiting[-1]
    answer = call("POST", "/standin/work-orders/" + urllib.parse.quote(task["work_order_id"], safe="") + "/status",
                  {"status": "done"})
    if answer and "refused" in answer:
        fail(f"The stand-in did not mark {task['number']} done: {answer['reason']}.")
    print(f"{task['number']} “{task['title']}” is done.")
PYTHON
