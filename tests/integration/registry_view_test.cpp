// Which of the two registry views of 64-bit Windows the programs use: the 32-bit one, where the
// product's 32-bit installer writes its values, whatever the programs' own build. The values are
// written and read back by the system's own registry tool, as an administrator would.
#include <string>
#include <vector>

#include "tests/integration/launcher_fixture.h"
#include "tests/integration/quindle_fixture.h"

namespace {

const char* const REG = "C:\\windows\\system32\\reg.exe";

// Runs the registry tool in the given view ("/reg:32" or "/reg:64"); true when it succeeded.
bool reg(const std::vector<std::string>& words, const char* view) {
  std::vector<std::string> all = words;
  all.push_back(view);
  harness::Outcome outcome = harness::run(REG, all);
  return outcome.finished && outcome.exitCode == 0;
}

struct View {
  const char* name;
  const char* option;
  bool seen;
};

class ClientValueView : public LauncherTest, public ::testing::WithParamInterface<View> {};

TEST_P(ClientValueView, OnlyTheThirtyTwoBitViewIsRead) {
  const View& view = GetParam();
  ASSERT_TRUE(reg({"add", "HKLM\\SOFTWARE\\Morvane\\Telvio", "/v", "Client", "/d",
                   harness::programPath("telvio-recorder"), "/f"},
                  view.option));
  harness::Outcome outcome = launch({"-h", "host1"});
  ASSERT_TRUE(outcome.finished);
  if (view.seen) {
    EXPECT_EQ(outcome.exitCode, 1) << outcome.log;
    auto records = this->records(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_THAT(records[0], ::testing::ElementsAre("-h", "host1"));
  } else {
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_THAT(harness::lines(outcome.log),
                ::testing::Contains("launchNativeClient: Failed to open registry key: SOFTWARE\\Morvane\\Telvio"));
    EXPECT_THAT(harness::readRecords(m_records), ::testing::IsEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(Registry, ClientValueView,
                         ::testing::Values(View{"ThirtyTwoBit", "/reg:32", true}, View{"SixtyFourBit", "/reg:64", false}),
                         [](const ::testing::TestParamInfo<View>& info) { return std::string(info.param.name); });

// The user's part of the registry is one for both views, as on Windows: the list stays where
// users of the product have it.
using RecentListView = QuindleTest;

TEST_F(RecentListView, LandsWhereAThirtyTwoBitProgramPutsIt) {
  harness::Outcome outcome = runQuindle({"-h", "host1"});
  ASSERT_TRUE(outcome.finished);
  ASSERT_EQ(waitForJournal(1).size(), 1u);
  EXPECT_TRUE(reg({"query", "HKCU\\SOFTWARE\\Morvane\\Telvio\\Client", "/v", "20"}, "/reg:32"));
}

}  // namespace
