/*
 * Binds against a missing library and then against ICU, to check that any failure turns ok() false
 * and nulls the slot asked for.
 */
#include "base/shared_library.hpp"

#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <gtest/gtest.h>

namespace quorvane::base {
namespace {

TEST(SharedLibrary, MissingLibraryOrEntryPointIsReportedNotCalled) {
  using Fn = int (*)();
  // Starts non-null, so that the null check below proves that bind wrote the slot.
  Fn fn = reinterpret_cast<Fn>(1);
  SharedLibrary missing("libquorvane-no-such-library.so.1");
  missing.bind(fn, "anything");
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(fn, nullptr);

  decltype(&::u_strToLower) to_lower = nullptr;
  Fn absent = reinterpret_cast<Fn>(1);
  SharedLibrary icu("libicuuc.so." QV_ICU_SYMBOL(U_ICU_VERSION_MAJOR_NUM));
  icu.bind(to_lower, QV_ICU_SYMBOL(u_strToLower));
  ASSERT_TRUE(icu.ok());
  EXPECT_NE(to_lower, nullptr);
  icu.bind(absent, "quorvane_no_such_entry_point");
  // One failed bind clears ok() for good, though the earlier one succeeded.
  EXPECT_FALSE(icu.ok());
  EXPECT_EQ(absent, nullptr);
}

}  // namespace
}  // namespace quorvane::base
