// Keyring entry names for tests.
#pragma once
#include <unistd.h>

#include <random>
#include <string>

namespace tolv::testing {

// A fresh entry name and a throwaway value per test run, so runs never see each other's entries.
inline std::string fresh(const std::string& what) {
  static std::mt19937_64 rng(std::random_device{}());
  return "test_" + what + "_" + std::to_string(getpid()) + "_" + std::to_string(rng() % 1000000);
}

}  // namespace tolv::testing
