#pragma once
// The command dispatcher: every command the page calls arrives here on the main thread.

#include <functional>
#include <memory>
#include <string>

#include "base/status.h"
#include "json/json.h"

namespace vexo {

class App;

// Takes one success value (compact JSON text) or one failure string. Callable from any thread,
// exactly once.
using ReplyChannel = std::function<void(Expected<std::string> result)>;

struct Invocation {
  std::string command;
  json::Value arguments;  // a JSON object of named arguments
  ReplyChannel reply;
};

// Routes one call: sync commands answer before it returns, task commands later from the worker
// pool. Returns false for a name it does not handle; the reply has not been used then.
bool invoke_dispatch(App& app, Invocation& invocation);

}  // namespace vexo
