// Temporary files for tests, removed when the test ends.
#ifndef DECK_TESTS_TEMP_FILES_HPP
#define DECK_TESTS_TEMP_FILES_HPP

#include <string>
#include <string_view>

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Writes a file in the directory and returns its path.
  std::string write(std::string_view name, std::string_view bytes) const;

 private:
  std::string path_;
};

std::string read_file(const std::string& path);

#endif  // DECK_TESTS_TEMP_FILES_HPP
