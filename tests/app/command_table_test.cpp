// The argument records of shell/records.h against the command table (app/commands.json): the same fields in
// the same order, each of the table's type and defaulting alike.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "app/command_table.h"

namespace {

using namespace tolv::shell;
using tolv::app::commands::TableFields;

// Matches std::vector with its default allocator and nothing else, so any other container falls
// through to the last branch of table_type and fails the comparison there.
template <class M>
struct is_list : std::false_type {};
template <class M>
struct is_list<std::vector<M>> : std::true_type {};

// A member's type written as the table writes it.
template <class M>
std::string table_type() {
  // Wrappers are peeled before the plain types, and each suffix goes after the inner name: an
  // optional vector of strings reads "string[]?", a vector of optional strings "string?[]".
  if constexpr (is_optional<M>::value) return table_type<typename M::value_type>() + "?";
  else if constexpr (is_list<M>::value) return table_type<typename M::value_type>() + "[]";
  else if constexpr (is_record<M>::value) return std::string(M::kRecord);
  else if constexpr (std::is_same_v<M, std::string>) return "string";
  else if constexpr (std::is_same_v<M, bool>) return "bool";
  else if constexpr (std::is_same_v<M, uint16_t>) return "u16";
  else if constexpr (std::is_same_v<M, uint32_t>) return "u32";
  else if constexpr (std::is_same_v<M, uint64_t>) return "u64";
  else if constexpr (std::is_same_v<M, float>) return "f32";
  else if constexpr (std::is_same_v<M, Json>) return "json";
  else return "a type the table has no name for";
}

// One field as either side declares it. The defaulted comparison covers all three members, so a
// difference in key, type or default flag fails the test, and comparing whole vectors makes order
// and length count too.
struct Declared {
  std::string key;
  std::string type;
  bool has_default;
  bool operator==(const Declared&) const = default;
};

// gtest prints the entries with this when the two lists differ, for example "port: u16 (default)".
std::ostream& operator<<(std::ostream& os, const Declared& d) {
  return os << d.key << ": " << d.type << (d.has_default ? " (default)" : "");
}

template <class T>
std::vector<Declared> in_records() {
  std::vector<Declared> out;
  // The comma fold runs left to right, so out keeps the order of fields(). The expression
  // T{}.*(f.member) is only looked at by decltype, never run; on a temporary it yields an rvalue
  // reference, which has to be stripped because table_type compares exact types.
  std::apply(
      [&](const auto&... f) {
        (out.push_back(
             {std::string(f.key), table_type<std::remove_reference_t<decltype(T{}.*(f.member))>>(), f.has_default}),
         ...);
      },
      T::fields());
  return out;
}

template <class T>
std::vector<Declared> in_table() {
  std::vector<Declared> out;
  for (const auto& f : TableFields<T>::rows) out.push_back({std::string(f.key), std::string(f.type), f.has_default});
  return out;
}

TEST(CommandTable, ArgumentRecordsMatchTheTable) {
// Expanded for each record that TOLV_ARGUMENT_RECORDS names. EXPECT rather than ASSERT lets one
// run report all the records that differ, and #R says which one it was.
#define TOLV_SAME(R)                                     \
  EXPECT_EQ(std::string(R::kRecord), #R);                \
  EXPECT_EQ(in_records<R>(), in_table<R>()) << #R;
  TOLV_ARGUMENT_RECORDS(TOLV_SAME)
#undef TOLV_SAME
}

}  // namespace
