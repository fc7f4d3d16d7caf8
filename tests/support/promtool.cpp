#include "tests/support/promtool.h"

#include <chrono>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace campaign_desk::testing {

std::optional<std::string> promtool_metrics_problems(const std::string& exposition) {
  if (!program_available("promtool")) return std::nullopt;
  const TempDir dir;
  ChildOptions options;
  options.stdin_text = exposition;
  options.stdout_file = dir.path() + "/out";
  options.stderr_file = dir.path() + "/err";
  const int code = run_to_exit({"promtool", "check", "metrics"}, options, std::chrono::seconds(20));
  const std::string said = read_text_file(options.stdout_file) + read_text_file(options.stderr_file);
  if (code == 0 && said.empty()) return std::string();
  return "promtool exited with " + std::to_string(code) + ":\n" + said;
}

}  // namespace campaign_desk::testing
