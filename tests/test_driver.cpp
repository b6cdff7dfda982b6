// The conversion driver in-process: what it makes of an init hook's result,
// and the outcomes it returns instead of printing them or ending the process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "3D_PCX.h"
#include "PARLAX3D.h"
#include "fixtures.h"

namespace {

// The driver does not examine what a plain init hook returns: 1, 0 or any
// other value converts. Only the refusal codes of three_dim_init stop it,
// before the target is created, and are recorded with the source header.
int16_t hook_result = 0;

TEST(Driver, ConvertsWhateverAPlainInitHookReturns) {
  const std::string dir = make_temp_dir();
  const std::vector<int> pixels = make_pixels(12, 3, [](int x, int y) { return 20 * x + y; });
  const std::string source = dir + "/src.pcx";
  write_file(source, make_pcx(layout(8, 1, 12, 3), pixels, grey_ramp()));
  const PcxInitHook hook = [] { return hook_result; };
  const PcxRowFilter keep = [](int16_t *, int16_t) -> int16_t { return 0; };
  const int16_t results[] = {1, 0, -1, 2, 9, 19, 27, 1000, -32768};
  for (const int16_t result : results) {
    pcx_reset();
    hook_result = result;
    const std::string target = dir + "/out" + std::to_string(result) + ".pcx";
    EXPECT_EQ(pcx_dowith_rows(source.c_str(), target.c_str(), 0, keep, hook), PCX_OK) << "hook result " << result;
    ASSERT_TRUE(file_exists(target)) << "hook result " << result;
    EXPECT_EQ(read_pcx(read_file(target)).pixels, pixels) << "hook result " << result;
  }
  for (const int16_t refusal : {THREE_DIM_UNDEFINED, THREE_DIM_NARROW, THREE_DIM_WIDE, THREE_DIM_NO_COLOURS,
                                THREE_DIM_BEYOND, THREE_DIM_FAR_BEYOND}) {
    pcx_reset();
    hook_result = refusal;
    const std::string target = dir + "/refused.pcx";
    EXPECT_EQ(pcx_dowith_rows(source.c_str(), target.c_str(), 0, keep, hook), refusal);
    EXPECT_FALSE(file_exists(target)) << "refusal " << refusal;
    // The refusal record carries what the message states.
    EXPECT_EQ(pcx_refusal.result, refusal);
    EXPECT_EQ(pcx_refusal.header.xmax, 11) << "refusal " << refusal;
  }
}

// Every outcome that ends the run before a target exists is returned, with the
// names its message needs in the driver's record; the driver prints nothing
// and the target's directory keeps what it held.
TEST(Driver, ReturnsTheOutcomesItDoesNotPrint) {
  const std::string dir = make_temp_dir();
  const std::string source = dir + "/src.pcx";
  write_file(source, make_pcx(layout(8, 1, 64, 3), make_pixels(64, 3, [](int x, int) { return x; }), grey_ramp()));
  struct OutcomeCase {
    const char *what;
    std::string source;
    std::string target;
    int16_t want;
  };
  const OutcomeCase cases[] = {
      {.what = "no source", .source = dir + "/missing.pcx", .target = dir + "/out.pcx", .want = PCX_NO_SOURCE},
      {.what = "a directory as source", .source = dir, .target = dir + "/out.pcx", .want = PCX_NOT_A_FILE},
      {.what = "no directory for the target", .source = source, .target = dir + "/none/out.pcx", .want = PCX_NO_TARGET},
  };
  for (const OutcomeCase &c : cases) {
    pcx_reset();
    parlax3d_reset();
    const Names before = list_dir(dir);
    testing::internal::CaptureStdout();
    const int16_t result = pcx_dowith_rows(c.source.c_str(), c.target.c_str(), 0, three_dim, three_dim_init);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.what;
    EXPECT_EQ(result, c.want) << c.what;
    EXPECT_EQ(pcx_refusal.result, c.want) << c.what;
    EXPECT_EQ(list_dir(dir), before) << c.what;
  }
}

}  // namespace
