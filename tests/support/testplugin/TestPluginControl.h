#ifndef MAVRIN_TEST_TESTPLUGINCONTROL_H
#define MAVRIN_TEST_TESTPLUGINCONTROL_H

// C functions the test plug-in exports so that a test can steer its "block"
// operation: how many "block" handlers are running right now, the most that
// ever ran at once, and the release of every blocked handler.
extern "C" {
typedef int (*TestPluginCounterFunction)();
typedef void (*TestPluginReleaseFunction)();
int TestPluginBlockedNow();
int TestPluginMostAtOnce();
void TestPluginRelease();
}

#endif
