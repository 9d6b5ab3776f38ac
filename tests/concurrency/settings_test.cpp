// The settings as threads read them: a snapshot is a copy of one moment, an
// update is seen whole by every later snapshot.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/settings.h"

namespace {

TEST(SettingsSnapshot, IsACopyAndUpdatesAreSeenWhole) {
  xc::platform::resetSettings();
  const xc::platform::Settings before = xc::platform::snapshotSettings();
  xc::platform::updateSettings([](xc::platform::Settings& s) {
    s.cfeNamespace = "urn:uno";
    s.serviceNamespace = "urn:uno/";
  });
  EXPECT_EQ(before.cfeNamespace, "http://cfe.dgi.gub.uy");
  EXPECT_EQ(xc::platform::snapshotSettings().cfeNamespace, "urn:uno");
  EXPECT_EQ(xc::platform::settings().serviceNamespace, "urn:uno/");

  // Readers on other threads never see one field changed and the other not.
  std::atomic<bool> stop = false;
  std::atomic<int> torn = 0;
  std::thread reader([&] {
    while (!stop.load()) {
      auto s = xc::platform::snapshotSettings();
      if (s.cfeNamespace + "/" != s.serviceNamespace) ++torn;
    }
  });
  for (int i = 0; i < 2000; ++i)
    xc::platform::updateSettings([i](xc::platform::Settings& s) {
      s.cfeNamespace = "urn:" + std::to_string(i);
      s.serviceNamespace = s.cfeNamespace + "/";
    });
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);

  xc::platform::resetSettings();
  EXPECT_EQ(xc::platform::snapshotSettings().cfeNamespace, "http://cfe.dgi.gub.uy");
}

}  // namespace
