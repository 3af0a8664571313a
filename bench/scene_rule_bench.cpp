// Decoding a cloud list of 200 scene rules (10 conditions and 10 actions each) into scene records and
// building each rule's JSON, against a bare JSON parse and dump of the same text. The rules name no cached
// device, so the validity checks take their quickest path.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "scene/model/scene_model.h"
#include "scene/model/scene_rule_json.h"

namespace {

constexpr int kSceneBenchRules = 200;
constexpr int kSceneBenchEntries = 10;

std::string sceneBenchListText() {
  vanyx::Value list = vanyx::Value::array();
  for (int r = 0; r < kSceneBenchRules; ++r) {
    vanyx::Value rule{{"id", "rule" + std::to_string(r)}, {"name", "Rule " + std::to_string(r)}, {"enabled", true},
                      {"matchType", 1}, {"background", "bg.png"}, {"roomIds", {r}}};
    vanyx::Value conditions = vanyx::Value::array();
    vanyx::Value actions = vanyx::Value::array();
    for (int e = 0; e < kSceneBenchEntries; ++e) {
      std::string dp = std::to_string(e + 1);
      conditions.push_back({{"id", "c" + dp}, {"entityType", 3}, {"entityId", "1001"}, {"entitySubIds", "temp"},
                            {"expr", {{"$temp", ">", e}}}, {"extraInfo", {{"tempUnit", "celsius"}}}});
      actions.push_back({{"id", "a" + dp}, {"actionExecutor", "deviceGroupDpIssue"}, {"entityId", "g" + dp},
                         {"executorProperty", {{dp, true}}}, {"extraProperty", {{"rgba", "ff00ff"}}}});
    }
    rule["conditions"] = std::move(conditions);
    rule["actions"] = std::move(actions);
    list.push_back(std::move(rule));
  }
  return list.dump();
}

double sceneBenchBaselineSeconds(const std::string& text) {
  auto start = std::chrono::steady_clock::now();
  vanyx::Value list = vanyx::Value::parse(text);
  for (const auto& rule : list) benchmark::DoNotOptimize(rule.dump());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// "ratio" is the time against the bare parse and dump measured in the same run.
void BM_DecodeSceneRulesAndBuildRuleJson(benchmark::State& state) {
  const std::string text = sceneBenchListText();
  double ruleSeconds = 0, baseSeconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (const auto& json : vanyx::Value::parse(text)) {
      auto scene = vanyx::VanyxSmartSceneModel::modelWithJSON(json);
      benchmark::DoNotOptimize(vanyx::scene::ruleExprFromSceneModel(*scene).dump());
    }
    ruleSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    baseSeconds += sceneBenchBaselineSeconds(text);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kSceneBenchRules);
  state.counters["ratio"] = baseSeconds > 0 ? ruleSeconds / baseSeconds : 0;
}
BENCHMARK(BM_DecodeSceneRulesAndBuildRuleJson)->Unit(benchmark::kMillisecond);

}  // namespace
