/*
 * Builds the JSON forms of the administration values: backups, the plant (org plus sites) and work
 * orders. Fields held in std::optional are always written, as JSON null when empty, so each object
 * keeps the same set of keys whether or not a value is set. The functions are free, inline and
 * stateless; the larger builders call optional_text and optional_number for each optional field.
 */
#pragma once
// The administration world's values as JSON, shared by its routes (standin_admin.cc) and its saved
// state (standin_state.cc), so that both write the plant, backups and work orders alike.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "support/standin_admin.h"

namespace vexo::testing::standin_json {

// An empty optional gives null rather than an absent key, e.g. a site with no code writes "code":
// null.
inline json::Value optional_text(const std::optional<std::string>& value) {
  return value ? json::Value(*value) : json::Value(nullptr);
}

// Same rule for timestamps and other numbers; a set value is passed through as an unsigned 64-bit
// number.
inline json::Value optional_number(const std::optional<std::uint64_t>& value) {
  return value ? json::Value(*value) : json::Value(nullptr);
}

// All five keys are always present, each null until that value is known.
inline json::Value backups_json(const StandinBackups& backups) {
  return json::Object{
      {"last_snapshot_at", optional_number(backups.last_snapshot_at)},
      {"next_snapshot_at", optional_number(backups.next_snapshot_at)},
      {"target", optional_text(backups.target)},
      {"last_copy_at", optional_number(backups.last_copy_at)},
      {"last_copy_error", optional_text(backups.last_copy_error)},
  };
}

// {"org": …, "sites": […]}, in that order.
inline json::Value plant_json(const StandinOrg& org, const std::vector<StandinSite>& sites) {
  // Sites are written in the vector's own order, so the array order follows the caller's list.
  json::Array site_values;
  for (const auto& site : sites) {
    site_values.push_back(json::Object{
        {"id", site.id},
        {"name", site.name},
        {"code", optional_text(site.code)},
        {"timezone", site.timezone},
        {"locale", site.locale},
        {"currency", site.currency},
    });
  }
  return json::Object{
      {"org", json::Object{{"id", org.id},
                           {"name", org.name},
                           {"currency", optional_text(org.currency)},
                           {"setup_completed_at", optional_number(org.setup_completed_at)}}},
      {"sites", std::move(site_values)},
  };
}

// Required fields are written as they stand; only description, assignee_id and closed_at can be
// null.
inline json::Value work_order_json(const StandinWorkOrder& order) {
  return json::Object{
      {"work_order_id", order.work_order_id},
      {"number", order.number},
      {"title", order.title},
      {"description", optional_text(order.description)},
      {"status", order.status},
      {"priority", order.priority},
      {"type", order.type},
      {"site_id", order.site_id},
      {"assignee_id", optional_text(order.assignee_id)},
      {"created_at", order.created_at},
      {"updated_at", order.updated_at},
      {"closed_at", optional_number(order.closed_at)},
  };
}

}  // namespace vexo::testing::standin_json
