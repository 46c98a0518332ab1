/*
 * Checks the ordering and cursor rules of the linked list, the tokenizer built on it and the hash
 * table. Contents are read by walking a container's cursor until hasMoreElements() answers false,
 * which also rewinds it, so one container can be walked repeatedly and a half-finished walk
 * carries over into the next step. The hash tests also look into the buckets, to tie hash values
 * to places.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sorbel.h"

namespace {

using List = WLinkedList<WString, const char*>;

List make(std::initializer_list<const char*> values) {
  List list;
  for (const char* v : values) list.add(v);
  return list;
}

// Walks forward from the cursor; the walk's final false answer rewinds it.
std::vector<std::string> walk(const List& list) {
  std::vector<std::string> out;
  while (list.hasMoreElements()) out.emplace_back(list.nextValue());
  return out;
}

using Strings = std::vector<std::string>;

TEST(WLinkedList, WalksInInsertionOrderAndRewinds) {
  List empty;
  EXPECT_FALSE(empty.hasMoreElements());
  EXPECT_FALSE(empty.hasPrevElements());

  List list = make({"a", "b", "c"});
  EXPECT_EQ(list.size(), 3u);
  EXPECT_EQ(walk(list), (Strings{"a", "b", "c"}));
  EXPECT_EQ(walk(list), (Strings{"a", "b", "c"}));

  list.setLast();
  Strings back;
  while (list.hasPrevElements()) back.emplace_back(list.prevValue());
  EXPECT_EQ(back, (Strings{"c", "b", "a"}));
  // The false answer left the cursor on the newest entry.
  ASSERT_TRUE(list.hasMoreElements());
  EXPECT_STREQ(list.nextValue(), "c");
  EXPECT_FALSE(list.hasMoreElements());

  // The cursor was just rewound: this reads a, the mark lands on b, b is read, and reset() goes
  // back to b.
  list.nextValue();
  list.mark();
  list.nextValue();
  list.reset();
  EXPECT_EQ(walk(list), (Strings{"b", "c"}));
  List unmarked = make({"x", "y"});
  // With no mark set, reset() returns to the oldest entry.
  unmarked.nextValue();
  unmarked.reset();
  EXPECT_EQ(walk(unmarked), (Strings{"x", "y"}));
}

TEST(WLinkedList, RemovingOldestMovesCursorAndMarkToTheNextNewer) {
  List list = make({"a", "b", "c", "d", "e"});
  list.nextValue();
  list.mark();  // on b
  list.nextValue();
  list.nextValue();  // cursor on d
  // Takes a and b away; the mark stood on b, so the reset() below lands on c.
  list.remove(2);
  EXPECT_EQ(list.size(), 3u);
  list.reset();
  EXPECT_EQ(walk(list), (Strings{"c", "d", "e"}));

  // Zero and negative counts remove nothing, and a count above the size empties the list.
  list.remove(0);
  list.remove(-3);
  EXPECT_EQ(list.size(), 3u);
  list.remove(10);
  EXPECT_EQ(list.size(), 0u);
  EXPECT_FALSE(list.hasMoreElements());
  list.add("again");
  EXPECT_EQ(walk(list), (Strings{"again"}));
}

TEST(WLinkedList, RemovingAnEntryRelinksItsNeighbours) {
  List list;
  auto* a = list.add("a");
  auto* b = list.add("b");
  auto* c = list.add("c");
  list.nextValue();  // cursor on b
  list.mark();
  list.remove(b);
  EXPECT_EQ(list.size(), 2u);
  EXPECT_STREQ(list.nextValue(), "c");  // the cursor moved to the newer neighbour
  list.reset();                         // and so did the mark
  EXPECT_EQ(walk(list), (Strings{"c"}));

  list.remove(c);  // the newest: last moves to its older neighbour
  // Appending after the newest entry is gone shows that the list's end was relinked.
  list.add("d");
  EXPECT_EQ(walk(list), (Strings{"a", "d"}));
  list.remove(a);  // the oldest: first moves to its newer neighbour
  EXPECT_EQ(walk(list), (Strings{"d"}));
  list.setLast();
  EXPECT_STREQ(list.prevValue(), "d");
}

TEST(WLinkedList, AssignmentCopiesFromTheSourceCursorAndRewindsIt) {
  List source = make({"a", "b", "c"});
  // Moves the cursor to b, where the assignment starts copying; a is left out.
  source.nextValue();
  List target = make({"old"});
  target = source;
  EXPECT_EQ(walk(target), (Strings{"b", "c"}));
  EXPECT_EQ(walk(source), (Strings{"a", "b", "c"}));

  source.nextValue();
  List copy(source);  // a copy takes everything
  EXPECT_EQ(walk(copy), (Strings{"a", "b", "c"}));
  copy.remove(1);
  EXPECT_EQ(source.size(), 3u);
}

struct ByFirstByte : WSorter<WString> {
  // Positive means a comes first: "a1" against "b1" gives 98 - 97 = 1.
  int compare(const WString& a, const WString& b) override { return b.charAt(0) - a.charAt(0); }
};

TEST(WLinkedList, SortIsAscendingAndStable) {
  // b1 and b2 tie on the first byte, as do a1 and a2, so their order shows stability. 0xE9 counts
  // as the signed value -23 and sorts before the letters.
  List list = make({"b1", "a1", "c", "b2", "a2", "\xE9"});
  ByFirstByte sorter;
  list.sort(sorter);
  EXPECT_EQ(walk(list), (Strings{"\xE9", "a1", "a2", "b1", "b2", "c"}));
  List empty;
  empty.sort(sorter);
  EXPECT_EQ(empty.size(), 0u);
}

TEST(WStringTokenizer, CutsAtTheDelimiter) {
  struct Case {
    const char *text, *delimiter;
    bool trim;
    Strings tokens;
  };
  // Empty pieces between, before and after delimiters count as tokens, but a text without the
  // delimiter gives none. "aab" at "ab" matches from the second character, leaving "a" and an
  // empty rest. Trimming works on the ends alone, so "k = v" keeps its inner blanks.
  const Case cases[] = {
      {"a,b,,c", ",", false, {"a", "b", "", "c"}},
      {"a,", ",", false, {"a", ""}},
      {",", ",", false, {"", ""}},
      {"abc", ",", false, {}},
      {"", ",", false, {}},
      {"abc", "", false, {}},
      {"x;;y", ";;", false, {"x", "y"}},
      {"x;;;y", ";;", false, {"x", ";y"}},
      {"aab", "ab", false, {"a", ""}},
      {" k = v ;\tw\r ", ";", true, {"k = v", "w"}},
      {" k ; w ", ";", false, {" k ", " w "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " at " + c.delimiter);
    WStringTokenizer tokens("stale,list", ",", false);
    EXPECT_EQ(tokens.parse(c.text, c.delimiter, c.trim), c.tokens.size());
    EXPECT_EQ(tokens.size(), c.tokens.size());
    Strings got;
    while (tokens.hasMoreElements()) got.emplace_back(tokens.nextValue());
    EXPECT_EQ(got, c.tokens);
  }
}

TEST(WStringTokenizer, ParsesOneOfItsOwnTokens) {
  WStringTokenizer tokens("a-b,c", ",", false);
  ASSERT_TRUE(tokens.hasMoreElements());
  // Points into the list's own storage, which parse() empties while working.
  const char* first = tokens.nextValue();
  EXPECT_EQ(tokens.parse(first, "-", false), 2u);
  Strings got;
  while (tokens.hasMoreElements()) got.emplace_back(tokens.nextValue());
  EXPECT_EQ(got, (Strings{"a", "b"}));

  WStringTokenizer copy(tokens);
  WStringTokenizer assigned;
  assigned = tokens;
  EXPECT_EQ(copy.size(), 2u);
  EXPECT_EQ(assigned.size(), 2u);
}

using NumberTable = WHashtable<uint32_t, uint32_t, uint32_t, uint32_t>;
using TextTable = WHashtable<WString, WString, const char*, const char*>;

// Looks into the buckets to see where a key went.
template <class Table>
struct Buckets : Table {
  // Walks one bucket's chain for a node with this hash. The this-> is required, because buckets
  // belongs to a base that depends on the template parameter.
  bool holds(uint32_t bucket, uint16_t hash) const {
    for (auto* n = this->buckets[bucket]; n != nullptr; n = n->next)
      if (n->hash == hash) return true;
    return false;
  }
};

TEST(WHashtable, HashesNumbersAndTextsIntoHundredBuckets) {
  EXPECT_EQ(sorbelHash(1u), 0x9E);
  // 257 * 0x9E37 = 0x9ED537, and bits 8 to 15 of that are 0xD5.
  EXPECT_EQ(sorbelHash(257u), 0xD5);
  EXPECT_EQ(sorbelHash(65537u), 0x9E);
  EXPECT_EQ(sorbelHash(0xFFFFFFFFu), 0x61);  // 0xFFFF * 0x9E37 = 0x9E3661C9
  // Sums the bytes, 97 + 98 = 195, so the order of letters does not matter and the two keys
  // collide.
  EXPECT_EQ(sorbelHash("ab"), 195);
  EXPECT_EQ(sorbelHash("ba"), 195);
  EXPECT_EQ(sorbelHash("\xE9"), 65513);  // bytes count as signed
  EXPECT_EQ(sorbelHash(""), 0);

  Buckets<NumberTable> numbers;
  numbers.put(1, 10, true);
  numbers.put(257, 20, true);
  numbers.put(65537, 30, true);
  // The bucket is the hash modulo 100: 0x9E is 158 and goes to 58, 0xD5 is 213 and goes to 13.
  // Keys 1 and 65537 share a hash and are told apart by the key itself.
  EXPECT_TRUE(numbers.holds(58, 0x9E));
  EXPECT_TRUE(numbers.holds(13, 0xD5));
  ASSERT_NE(numbers.get(1), nullptr);
  EXPECT_EQ(*numbers.get(1), 10u);
  EXPECT_EQ(*numbers.get(257), 20u);
  EXPECT_EQ(*numbers.get(65537), 30u);
  EXPECT_EQ(numbers.get(2), nullptr);

  Buckets<TextTable> texts;
  texts.put("ab", "first", true);
  texts.put("ba", "second", true);
  EXPECT_TRUE(texts.holds(95, 195));
  EXPECT_EQ(std::string(*texts.get("ab")), "first");
  EXPECT_EQ(std::string(*texts.get("ba")), "second");
  EXPECT_EQ(texts.get("aa"), nullptr);
}

std::vector<std::string> keysOf(const TextTable& table) {
  std::vector<std::string> out;
  while (table.hasMoreElements()) {
    std::string value = table.nextValue();
    // getCurrent() is asked after nextValue() and still gives the entry just read, so key and
    // value match.
    out.push_back(std::string(table.getCurrent()->key) + "=" + value);
  }
  return out;
}

TEST(WHashtable, KeepsInsertionOrderThroughReplaceAndRemove) {
  TextTable table;
  table.put("a", "1", true);
  table.put("b", "2", true);
  table.put("c", "3", true);
  // Replacing keeps the entry's place, while b, removed and put again below, goes to the end.
  table.put("a", "9", true);
  EXPECT_EQ(table.size(), 3u);
  EXPECT_EQ(keysOf(table), (Strings{"a=9", "b=2", "c=3"}));

  EXPECT_TRUE(table.remove("b"));
  EXPECT_FALSE(table.remove("b"));
  EXPECT_EQ(keysOf(table), (Strings{"a=9", "c=3"}));
  table.put("b", "4", true);
  EXPECT_EQ(keysOf(table), (Strings{"a=9", "c=3", "b=4"}));

  // Without replace a second node is made; the newer one is found first.
  table.put("c", "5", false);
  EXPECT_EQ(table.size(), 4u);
  EXPECT_EQ(std::string(*table.get("c")), "5");

  table.removeAll();
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(table.get("a"), nullptr);
  EXPECT_FALSE(table.hasMoreElements());
  table.put("z", "26", true);
  EXPECT_EQ(keysOf(table), (Strings{"z=26"}));
}

TEST(WHashtable, CopiesHaveTheirOwnNodes) {
  TextTable source;
  source.put("a", "1", true);
  source.put("b", "2", true);
  source.put("c", "3", true);

  TextTable copy(source);
  copy.put("a", "changed", true);
  copy.remove("c");
  EXPECT_EQ(keysOf(source), (Strings{"a=1", "b=2", "c=3"}));
  EXPECT_EQ(keysOf(copy), (Strings{"a=changed", "b=2"}));

  // Assignment copies from the source's cursor on and rewinds the source.
  source.hasMoreElements();
  // Moves the cursor past a, so assigned receives b and c. Its earlier x is dropped.
  source.nextValue();
  TextTable assigned;
  assigned.put("x", "0", true);
  assigned = source;
  EXPECT_EQ(keysOf(assigned), (Strings{"b=2", "c=3"}));
  EXPECT_EQ(assigned.get("x"), nullptr);
  EXPECT_EQ(keysOf(source), (Strings{"a=1", "b=2", "c=3"}));
}

}  // namespace
