// The artifact programs' fixture with what dalm-save's tests add: a templates folder
// with the "note" template, requests saving into docs/, and the work folder's files and folders.
#pragma once

#include "testing/artifact_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace dalm_save {

inline constexpr const char* kSessionA = "11111111-2222-4333-8444-555555555555";
inline constexpr const char* kSessionB = "99999999-2222-4333-8444-555555555555";

// The strace program when it can trace here, else none.
inline std::optional<tevo_testing::Path> usable_strace(const tevo_testing::Env& env) {
  std::istringstream dirs(env.count("PATH") ? env.at("PATH") : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const tevo_testing::Path p = tevo_testing::Path(dir) / "strace";
    if (::access(p.c_str(), X_OK) != 0) continue;
    if (tevo_testing::run(p, {"-f", "-o", "/dev/null", "true"}, env).exit_code == 0) return p;
    return std::nullopt;
  }
  return std::nullopt;
}

class SaveE2E : public tevo_testing::ArtifactE2E {
 protected:
  tevo_testing::Path templates = root / "templates";

  SaveE2E() {
    env["TEVO_TEMPLATES_DIR"] = templates.string();
    tevo_testing::write_file(templates / "note.toml",
                             "[meta]\ntemplate_name = \"note\"\nschema_version = \"1.2\"\n\n"
                             "[[fields]]\nname = \"title\"\nrequired = true\n\n"
                             "[[fields]]\nname = \"owner\"\ndefault = \"nobody\"\n");
    tevo_testing::write_file(templates / "note.body.md",
                             "# ${title}\n\nDate: ${date}\nOwner: ${owner}\n\n## Summary\n\n"
                             "{{AGENT:summary — what happened}}\n\n## Next\n\n{{AGENT:next — what comes next}}\n");
  }

  // A request for the "note" template saving into docs/<id>.md.
  static nlohmann::json request(const std::string& id = "note-1") {
    return {
        {"mode", "structured"},
        {"doc_type", "note"},
        {"title", "Note " + id},
        {"output_path", "docs/" + id + ".md"},
        {"template", "note"},
        {"fields", {{"owner", "ops"}}},
        {"slots", {{"summary", "All good."}}},
        {"provenance", {{"agent_id", "CC-1"}, {"session_id", kSessionA}}},
        {"intent", {{"save_mode", "create"}, {"terminal_kind", "none"}}},
    };
  }

  // Writes the request text to work/<name> and runs dalm-save --from it, then `extra`.
  tevo_testing::RunResult save_text(const std::string& text, std::vector<std::string> extra = {},
                                    const std::string& name = "req.json") {
    tevo_testing::write_file(work / name, text);
    std::vector<std::string> args = {"--from", name};
    args.insert(args.end(), extra.begin(), extra.end());
    return save_args(args);
  }
  tevo_testing::RunResult save(const nlohmann::json& req, std::vector<std::string> extra = {},
                               const std::string& name = "req.json") {
    return save_text(req.dump(), std::move(extra), name);
  }
  tevo_testing::RunResult save_args(const std::vector<std::string>& args) { return run_program("dalm-save", args); }

  // Runs `strace` with `args` in the work folder. A program under ptrace cannot look
  // for leaks at its end (LeakSanitizer refuses to), so that check is off for it.
  tevo_testing::RunResult run_traced(const tevo_testing::Path& strace, const std::vector<std::string>& args) const {
    tevo_testing::Env traced = env;
    const auto asan = traced.find("ASAN_OPTIONS");
    traced["ASAN_OPTIONS"] = (asan == traced.end() ? "" : asan->second + ":") + "detect_leaks=0";
    return tevo_testing::run(strace, args, traced, "", work);
  }

  // Starts `n` saves at once, of work/req0.json to work/req<n-1>.json, and waits for all.
  std::vector<tevo_testing::RunResult> save_all_at_once(int n) {
    std::vector<tevo_testing::RunResult> results(n);
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
      threads.emplace_back([&, i] { results[i] = save_args({"--from", "req" + std::to_string(i) + ".json"}); });
    for (auto& t : threads) t.join();
    return results;
  }

  // Every file and folder below `dir` with its bytes, the request files at its top left out.
  std::map<std::string, std::string> snapshot(const tevo_testing::Path& dir) const {
    auto out = tevo_testing::files_below(dir, true);
    std::erase_if(out, [](const auto& entry) {
      return entry.first.ends_with(".json") && entry.first.find('/') == std::string::npos;
    });
    return out;
  }
};

}  // namespace dalm_save
