// The memory file a large answer crosses in: the text whole, and nothing can change it after.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "shell/gtk/answer_file.hpp"

namespace qb::shell::gtk {
namespace {

TEST(SealedTextFile, holds_the_text_whole_and_refuses_every_change) {
  // Past a page and with every byte value, as UTF-8 text of any length may be.
  std::string text;
  for (int i = 0; i < 70000; ++i) text.push_back(static_cast<char>(i * 31));
  files::Fd fd = sealed_text_file(text);
  ASSERT_TRUE(fd);

  struct stat st {};
  ASSERT_EQ(fstat(fd.get(), &st), 0);
  ASSERT_EQ(static_cast<std::size_t>(st.st_size), text.size());
  std::string back(text.size(), '\0');
  ASSERT_EQ(pread(fd.get(), back.data(), back.size(), 0), static_cast<ssize_t>(back.size()));
  EXPECT_EQ(back, text);

  EXPECT_EQ(fcntl(fd.get(), F_GET_SEALS), F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  EXPECT_EQ(pwrite(fd.get(), "x", 1, 0), -1);
  EXPECT_NE(ftruncate(fd.get(), 1), 0);
  EXPECT_NE(ftruncate(fd.get(), st.st_size + 1), 0);
  EXPECT_EQ(mmap(nullptr, text.size(), PROT_WRITE, MAP_SHARED, fd.get(), 0), MAP_FAILED);
  // Closed on exec: a program the app starts never inherits an answer.
  EXPECT_NE(fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, 0);
}

}  // namespace
}  // namespace qb::shell::gtk
