// Where the accounts live: a build tree keeps them beside the program, an
// installed program in the user's own data folder.
#include "accounts/data_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace campaign_desk {
namespace {

using std::filesystem::path;

struct RuleCase {
  const char* name;
  DataDirInputs inputs;
  path folder;
  DataDirReason reason;
};

DataDirInputs build_tree() {
  return DataDirInputs{.program_folder = "/home/ann/src/campaign_desk/build/default/app",
                       .program_folder_writable = true,
                       .home = "/home/ann"};
}

DataDirInputs installed_in(path folder, bool writable) {
  DataDirInputs inputs = build_tree();
  inputs.program_folder = std::move(folder);
  inputs.program_folder_writable = writable;
  return inputs;
}

template <typename Change>
DataDirInputs with(DataDirInputs inputs, Change change) {
  change(inputs);
  return inputs;
}

const path kUserFolder = "/home/ann/.local/share/campaign_desk";

class DataDirRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(DataDirRule, ChoosesTheFolderAndSaysWhy) {
  const RuleCase& c = GetParam();
  const DataDirChoice choice = choose_data_dir(c.inputs);
  EXPECT_EQ(choice.folder, c.folder);
  EXPECT_EQ(static_cast<int>(choice.reason), static_cast<int>(c.reason));
  EXPECT_EQ(choice.per_user(), c.reason == DataDirReason::system_prefix || c.reason == DataDirReason::unwritable_folder);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DataDirRule,
    ::testing::Values(
        RuleCase{"ExplicitBeatsTheVariableAndThePrefix",
                 with(installed_in("/usr/bin", false),
                      [](auto& i) {
                        i.explicit_dir = "/srv/mine";
                        i.environment_dir = "/srv/desk";
                      }),
                 "/srv/mine", DataDirReason::explicit_option},
        RuleCase{"AnEmptyExplicitFolderCountsAsNone",
                 with(build_tree(), [](auto& i) { i.explicit_dir = path(); }),
                 "/home/ann/src/campaign_desk/build/default/app", DataDirReason::program_folder},
        RuleCase{"TheVariableBeatsThePrefix",
                 with(installed_in("/usr/bin", false), [](auto& i) { i.environment_dir = "/srv/desk"; }), "/srv/desk",
                 DataDirReason::environment},
        RuleCase{"AnEmptyVariableCountsAsUnset",
                 with(installed_in("/usr/bin", true), [](auto& i) { i.environment_dir = ""; }), kUserFolder,
                 DataDirReason::system_prefix},
        RuleCase{"ABuildTreeKeepsItsOwnFolder", build_tree(), "/home/ann/src/campaign_desk/build/default/app",
                 DataDirReason::program_folder},
        RuleCase{"UsrBinEvenWhenWritable", installed_in("/usr/bin", true), kUserFolder, DataDirReason::system_prefix},
        RuleCase{"UsrLocalBin", installed_in("/usr/local/bin", true), kUserFolder, DataDirReason::system_prefix},
        RuleCase{"Opt", installed_in("/opt/campaign_desk", true), kUserFolder, DataDirReason::system_prefix},
        RuleCase{"ThePrefixItself", installed_in("/opt", true), kUserFolder, DataDirReason::system_prefix},
        RuleCase{"APrefixOfTheNameIsNoPrefix", installed_in("/optical/desk", true), "/optical/desk",
                 DataDirReason::program_folder},
        RuleCase{"AnotherUsrLikeName", installed_in("/usr2/bin", true), "/usr2/bin", DataDirReason::program_folder},
        RuleCase{"AnUnwritableFolderOutsideThePrefixes", installed_in("/srv/tools/desk", false), kUserFolder,
                 DataDirReason::unwritable_folder},
        RuleCase{"AnUnwritableBuildTree", with(build_tree(), [](auto& i) { i.program_folder_writable = false; }),
                 kUserFolder, DataDirReason::unwritable_folder},
        RuleCase{"XdgDataHomeWhenSet",
                 with(installed_in("/usr/bin", false), [](auto& i) { i.xdg_data_home = "/data/ann"; }),
                 "/data/ann/campaign_desk", DataDirReason::system_prefix},
        RuleCase{"AnEmptyXdgDataHomeCountsAsUnset",
                 with(installed_in("/usr/bin", false), [](auto& i) { i.xdg_data_home = ""; }), kUserFolder,
                 DataDirReason::system_prefix},
        RuleCase{"ARelativeXdgDataHomeIsIgnored",
                 with(installed_in("/usr/bin", false), [](auto& i) { i.xdg_data_home = "data"; }), kUserFolder,
                 DataDirReason::system_prefix},
        RuleCase{"XdgDataHomeWithoutAHome",
                 with(installed_in("/srv/desk", false),
                      [](auto& i) {
                        i.home = path();
                        i.xdg_data_home = "/data/ann";
                      }),
                 "/data/ann/campaign_desk", DataDirReason::unwritable_folder},
        RuleCase{"NeitherAHomeNorXdgDataHome", with(installed_in("/usr/bin", false), [](auto& i) { i.home = path(); }),
                 "/usr/bin", DataDirReason::no_home},
        RuleCase{"ABuildTreeIgnoresXdgDataHome", with(build_tree(), [](auto& i) { i.xdg_data_home = "/data/ann"; }),
                 "/home/ann/src/campaign_desk/build/default/app", DataDirReason::program_folder}),
    [](const ::testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.name); });

// The inputs come from the variables the rule names, not from look-alikes.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedVariable() {
    if (saved_) ::setenv(name_, saved_->c_str(), 1);
    else ::unsetenv(name_);
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(DataDirInputs, AreTakenFromTheProcessAndItsEnvironment) {
  const ScopedVariable home("HOME", "/home/ann");
  const ScopedVariable xdg("XDG_DATA_HOME", "/data/ann");
  const ScopedVariable packaged("REAL_EXEC_DIR", nullptr);
  const DataDirInputs inputs = data_dir_inputs_of_process(path("relative/mine"));
  EXPECT_EQ(inputs.explicit_dir, std::filesystem::current_path() / "relative/mine");
  EXPECT_FALSE(inputs.environment_dir.has_value());
  EXPECT_EQ(inputs.program_folder, std::filesystem::read_symlink("/proc/self/exe").parent_path());
  EXPECT_TRUE(inputs.program_folder_writable) << "the test program lies in its build tree";
  EXPECT_EQ(inputs.home, "/home/ann");
  EXPECT_EQ(inputs.xdg_data_home, "/data/ann");
}

}  // namespace
}  // namespace campaign_desk
