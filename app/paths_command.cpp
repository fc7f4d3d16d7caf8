// "campaign_desk paths": where this user's data live and why, without
// creating anything.
#include <iostream>

#include "accounts/data_dir.h"
#include "app/entry_points.h"
#include "app/sandbox_mode.h"

namespace campaign_desk::app {

// An empty data_dir means no folder was named and has to reach the choice as nullopt; a path built
// from it would count as an explicit, empty one.
int run_paths_command(const EntryOptions& entry) {
  const std::optional<std::filesystem::path> explicit_dir =
      entry.data_dir.empty() ? std::nullopt : std::optional<std::filesystem::path>(entry.data_dir);
  const DataDirChoice choice = choose_data_dir(data_dir_inputs_of_process(explicit_dir));
  std::cout << data_dir_choice_text(choice) << "\n";
  // data_dir_within only joins paths, so no exchange starts here: a chosen /data becomes
  // /data/sandbox.
  const std::filesystem::path data_dir =
      entry.sandbox ? SandboxMode::data_dir_within(choice.folder) : choice.folder;
  if (entry.sandbox) std::cout << "sandbox data folder: " << data_dir.string() << "\n";
  std::cout << "accounts file: " << accounts_file_in(data_dir).string() << std::endl;
  return kExitOk;
}

}  // namespace campaign_desk::app
