#pragma once
// The facts from which the setup checklist decides which of its steps are done: whether this PC
// is paired, the session, people, plant, work orders and server readout (read from the server, one
// request after another), the first task's id from settings.json and whether the system trusts the
// server's certificate.

#include "base/status.h"
#include "json/json.h"

namespace vexo {

class App;
class TrustServer;

// SetupFacts with every key: paired, session, people, plant, work_orders, server, setup_task_id,
// trusted_in_os. Unpaired, the five server values are null and no request is made; paired, the
// first failing request ends the call (later ones are not sent) and no facts are returned.
Expected<json::Value> setup_facts(App& app);
// The same with the OS-trust check made through `trust_server` (tests).
Expected<json::Value> setup_facts(App& app, TrustServer& trust_server);

}  // namespace vexo
