/*
 * Checks that a job can be run on a new thread with a stack of a given size, and that the running
 * program knows its own file name.
 */
#include "platform/program.h"

#include <pthread.h>

#include <gtest/gtest.h>

#include <thread>

namespace velmora::platform {
namespace {

TEST(Program, AJobRunsToItsEndOnAThreadWithTheStackAskedFor) {
  constexpr std::size_t kStack = 16 * 1024 * 1024;
  std::thread::id ran_on;
  std::size_t stack = 0;
  // The call returns only after the job has ended, so the locals it fills by reference can be read
  // afterwards.
  const Status ran = run_on_thread_with_stack(kStack, [&] {
    ran_on = std::this_thread::get_id();
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
  });
  ASSERT_TRUE(ran.ok()) << ran.error();
  // A default id belongs to no thread, so this shows that the job ran.
  EXPECT_NE(ran_on, std::thread::id());
  EXPECT_NE(ran_on, std::this_thread::get_id());
  EXPECT_GE(stack, kStack);
}

// Tied to the file name of the test binary: renaming it means changing this text.
TEST(Program, TheRunningProgramIsNamedByItsFile) { EXPECT_EQ(running_program_name(), "velmora_tests"); }

}  // namespace
}  // namespace velmora::platform
