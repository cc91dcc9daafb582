// Window objects of our dialog-framework layer: a wrapper made on demand
// never owns the window it wraps.
#include <gtest/gtest.h>

#include <windows.h>

#include "kqMfc.h"

namespace {

TEST(MfcWindows, WrapperMadeOnDemandLeavesTheWindowToItsOwner) {
  HWND window = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 10, 10, NULL, NULL,
                                GetModuleHandleA(NULL), NULL);
  ASSERT_TRUE(window != NULL);
  CWnd* wrapper = CWnd::FromHandle(window);
  ASSERT_TRUE(wrapper != NULL);
  EXPECT_EQ(window, wrapper->m_hWnd);
  {
    // Taking the window over replaces the wrapper; the window stays.
    CWnd owner;
    EXPECT_TRUE(owner.SubclassWindow(window));
    EXPECT_TRUE(IsWindow(window)) << "replacing the wrapper destroyed the window";
    EXPECT_EQ(&owner, CWnd::FromHandle(window));
    EXPECT_EQ(window, owner.Detach());
  }
  EXPECT_TRUE(IsWindow(window));
  DestroyWindow(window);
}

}  // namespace
