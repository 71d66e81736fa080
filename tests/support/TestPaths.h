// Where the tests find the project's files and the shared corpus.
#pragma once
#include <filesystem>
#include <string>

inline std::string SourcePath(const std::string& relative) { return std::string(SOURCE_DIR) + "/" + relative; }
inline std::string CorpusPath(const std::string& relative) { return std::string(CORPUS_DIR) + "/" + relative; }
inline bool CorpusPresent() { return std::filesystem::is_directory(CORPUS_DIR); }
