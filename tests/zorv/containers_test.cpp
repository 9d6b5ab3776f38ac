// The growable containers: growth figures, comparisons and the array's
// diagnostic text, byte for byte.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "print.h"
#include "zorv/containers.h"

namespace {

using xc::zorv::array;
using xc::zorv::array_error;
using xc::zorv::collection;
using xc::zorv::stack;
using xc::zorv::value;

// The text array_error carries, or "no failure".
template <class F>
std::string diagnostic(F&& body) {
  try {
    body();
  } catch (const array_error& e) {
    return e.what();
  }
  return "no failure";
}

std::vector<std::string> column(const array& a, int c) {
  std::vector<std::string> out;
  for (int r = 1; r <= a.rows; ++r) out.push_back(a.get(r, c).display());
  return out;
}

// ---- stack

TEST(Stack, GrowsAndShrinksByOneStep) {
  struct Case {
    int pushes, pops, tope, capacidad;
  } cases[] = {
      {10, 0, 10, 10}, {11, 0, 11, 20}, {11, 1, 10, 10}, {11, 2, 9, 10},
      {30, 0, 30, 30}, {30, 10, 20, 20}, {30, 30, 0, 10},
  };
  for (const auto& c : cases) {
    stack s;
    for (int i = 1; i <= c.pushes; ++i) s.push(i);
    for (int i = 0; i < c.pops; ++i) EXPECT_EQ(s.pop(), value(c.pushes - i));
    EXPECT_EQ(s.tope, c.tope) << c.pushes << "/" << c.pops;
    EXPECT_EQ(s.capacidad, c.capacidad) << c.pushes << "/" << c.pops;
    EXPECT_EQ(static_cast<int>(s.vector.size()), c.capacidad);
    EXPECT_EQ(s.isempty(), c.tope == 0);
  }
}

TEST(Stack, EmptyIsACommandAndPopOfEmptyFails) {
  stack s;
  for (int i = 0; i < 25; ++i) s.push("x");
  s.empty();
  EXPECT_TRUE(s.isempty());
  EXPECT_EQ(s.capacidad, 10);
  EXPECT_EQ(s.vector, std::vector<value>(10));
  EXPECT_THROW(s.pop(), xc::zorv::error);
  EXPECT_EQ(s.tope, 0);
}

// ---- collection

TEST(Collection, FindsTheFirstKeyByPrefix) {
  collection c;
  c.add("ABCD", 1);
  c.add("XY", 2);
  c.add("ABC", 3);
  struct Case {
    value key;
    int want;
  } cases[] = {{"ABC", 1}, {"ABCD", 1}, {"ABCDE", 0}, {"", 1}, {"X", 2}, {"abc", 0}};
  for (const auto& k : cases) EXPECT_EQ(c.find(k.key), k.want) << k.key.display();
  EXPECT_EQ(c.item(3), value(3));
  EXPECT_THROW(c.find(5), xc::zorv::error);  // a number key against text keys
}

TEST(Collection, GrowsAndEmpties) {
  collection c;
  for (int i = 1; i <= 11; ++i) c.add(i, std::string("d").append(std::to_string(i)));
  EXPECT_EQ(c.capacidad, 20);
  EXPECT_EQ(c.find(11), 11);
  EXPECT_EQ(c.item(11), value("d11"));
  EXPECT_EQ(c.item(20), value(false));  // in the storage, never written
  EXPECT_THROW(c.item(21), xc::zorv::error);
  EXPECT_THROW(c.item(0), xc::zorv::error);
  c.empty();
  EXPECT_EQ(c.tope, 0);
  EXPECT_EQ(c.capacidad, 10);
  for (value key : {value(1), value(11), value("d")}) EXPECT_EQ(c.find(key), 0);
}

// ---- array

TEST(Array, ChecksizeGrowsByStep) {
  struct Case {
    int row, rows, tope;
  } cases[] = {{1, 1, 1}, {5, 11, 5}, {11, 11, 11}, {12, 21, 12}, {0, 1, 0}};
  for (const auto& c : cases) {
    array a;
    a.checksize(c.row);
    EXPECT_EQ(a.rows, c.rows) << c.row;
    EXPECT_EQ(a.tope, c.tope) << c.row;
    EXPECT_EQ(static_cast<int>(a.cells.size()), c.rows);
  }
  array a;
  a.set(5, 1, "five");
  a.set(12, 1, "twelve");
  EXPECT_EQ(a.rows, 21);
  EXPECT_EQ(a.get(5), value("five"));  // growth keeps every cell in place
  a.checksize(3);
  EXPECT_EQ(a.tope, 12);  // tope never goes down
}

TEST(Array, FindComparesExactlyIgnoringTrailingBlanks) {
  array a(4, 2);
  a.assign(1, "ABCD", 1);
  a.assign(2, "ABC  ", 2);
  a.assign(3, "ABC", 3);
  a.assign(4, "", 4);
  struct Case {
    value v;
    int column;
    std::optional<int> limit;
    int want;
  } cases[] = {
      {"ABC", 0, {}, 2}, {"ABC   ", 1, {}, 2}, {"ABCD", 1, {}, 1}, {"AB", 1, {}, 0},
      {"", 1, {}, 4},    {3, 2, {}, 3},       {"ABC", 1, 1, 0},   {4, 2, 3, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(a.find(c.v, c.column, c.limit), c.want) << c.v.display();

  array copy = a.clone();  // a fresh clone's tope is 0: no rows to search
  EXPECT_EQ(copy.find("ABC"), 0);
  EXPECT_EQ(copy.find("ABC", 1, 4), 2);
  EXPECT_EQ(copy.rows, 4);
  EXPECT_EQ(copy.columns, 2);
  EXPECT_EQ(copy.step, 10);
}

TEST(Array, AssignWritesTheRowsColumns) {
  array three(1, 3);
  three.assign(3, "A");
  EXPECT_EQ(three.cells[2], (std::vector<value>{"A", false, false}));

  array two(1, 2);
  two.assign(1, 1, 2, 3);  // values past the columns are dropped
  EXPECT_EQ(two.cells[0], (std::vector<value>{1, 2}));

  array wide(1, 20);
  wide.set(1, 19, "kept");
  wide.set(1, 2, "cleared");
  wide.assign(1, "a");
  EXPECT_EQ(wide.get(1, 2), value(false));
  EXPECT_EQ(wide.get(1, 19), value("kept"));  // columns past 18 keep their cells
}

TEST(Array, SortOrdersWholeRows) {
  array a(3, 2);
  a.assign(1, "b", 1);
  a.assign(2, "a", 2);
  a.assign(3, "C", 3);

  array none = a.clone();
  none.sort(1, 0);  // zero rows: nothing happens
  EXPECT_EQ(none.cells, a.cells);

  array up = a.clone();
  up.sort();  // letter case counts: "C" comes before "a"
  EXPECT_EQ(column(up, 1), (std::vector<std::string>{"C", "a", "b"}));
  EXPECT_EQ(column(up, 2), (std::vector<std::string>{"3", "2", "1"}));

  array down = a.clone();
  down.sort(2, 2, 1);  // the first two rows, descending by column 2
  EXPECT_EQ(column(down, 2), (std::vector<std::string>{"2", "1", "3"}));

  // Without arguments every row of the storage is sorted, past tope too.
  array grown;
  grown.set(1, 1, "b");
  grown.set(2, 1, "a");
  grown.sort();
  std::vector<std::string> want(9, ".F.");
  want.insert(want.end(), {"a", "b"});
  EXPECT_EQ(column(grown, 1), want);
  EXPECT_EQ(grown.tope, 2);
}

TEST(Array, InscolThenGrowthKeepsCellsInPlace) {
  array a(1, 3);
  a.assign(1, "a", "b", "c");
  a.inscol(2);
  EXPECT_EQ(a.columns, 4);
  EXPECT_EQ(a.cells[0], (std::vector<value>{"a", false, "b", "c"}));
  a.set(15, 4, "z");
  EXPECT_EQ(a.rows, 21);
  EXPECT_EQ(a.cells[0], (std::vector<value>{"a", false, "b", "c"}));
  EXPECT_EQ(a.cells[14], (std::vector<value>{false, false, false, "z"}));
  a.delcol(1);
  EXPECT_EQ(a.columns, 3);
  EXPECT_EQ(a.cells[0], (std::vector<value>{false, "b", "c"}));
}

TEST(Array, CopyCprowAddto) {
  array a;
  a.copy({{1, "x"}, {2}});
  EXPECT_EQ(a.rows, 2);
  EXPECT_EQ(a.columns, 2);
  EXPECT_EQ(a.tope, 0);  // copy leaves tope as it was
  EXPECT_EQ(a.cells[1], (std::vector<value>{2, false}));

  a.cprow(1, 4);
  EXPECT_EQ(a.rows, 12);
  EXPECT_EQ(a.cells[3], (std::vector<value>{1, "x"}));

  a.addto(4, 1, 2.5);
  a.addto(4, 2, "yz");
  EXPECT_EQ(a.cells[3], (std::vector<value>{3.5, "xyz"}));

  std::vector<value> list{"p", "q", "r"};
  a.copy(list);  // a one-dimensional source is one column
  EXPECT_EQ(a.rows, 3);
  EXPECT_EQ(a.columns, 1);
}

TEST(Array, DumpPrintsTheFirstTenRows) {
  array a(25, 3);
  a.assign(1, "text", 12, 0.5);
  a.assign(2, true, std::chrono::year_month_day{std::chrono::year(2024), std::chrono::month(3), std::chrono::day(5)},
           std::make_shared<int>(7));
  std::string want = "01: text; 12; 0.5; \n02: .T.; 2024-03-05; object; \n";
  for (const char* r : {"03", "04", "05", "06", "07", "08", "09", "10"}) want.append(r).append(": .F.; .F.; .F.; \n");
  EXPECT_EQ(a.dump(), want);
}

TEST(Array, FailuresCarryTheComposedText) {
  auto small = [] {
    array a(2, 2);
    a.assign(1, "A", 3.5);
    return a;
  };
  const std::string dump2 = "01: A; 3.5; \n02: .F.; .F.; \n";
  struct Case {
    const char* name;
    std::function<void(array&)> body;
    std::string want;
  } cases[] = {
      {"get outside the rows", [](array& a) { a.get(3, 1); },
       "row 3 lies outside the 2 rows of the array\n\nArray dimensions: 2 x 2\nArray parameters:\n\n"
       "Array dump:\n" + dump2},
      {"set outside the columns", [](array& a) { a.set(2, 5, "x"); },
       "column 5 lies outside the 2 columns of the array\n\nArray dimensions: 2 x 2\n"
       "Array parameters: fila = 2 columna = 5\n\nArray dump:\n" + dump2},
      {"find across types", [](array& a) { a.find(1, 2, 2); },
       "a boolean compared with a number\n\nArray dimensions: 2 x 2\nArray parameters:\n\nArray dump:\n" + dump2},
      {"addto a never-written cell", [](array& a) { a.addto(2, 1, 1); },
       "a number cannot be added to a boolean\n\nArray dimensions: 2 x 2\nArray parameters:\n\nArray dump:\n" +
           dump2},
      {"growth past the limit inside cprow", [](array& a) { a.cprow(1, 2000000000); },
       "an array of 2000000002 x 2 cells is too large\n\nArray dimensions: 2 x 2\n"
       "Array parameters: fila = 2000000000\n\nArray dump:\n" + dump2},
  };
  for (auto& c : cases) {
    array a = small();
    EXPECT_EQ(diagnostic([&] { c.body(a); }), c.want) << c.name;
  }
  // The dimensions and the dump are those after the growth that set made.
  array a = small();
  std::string dump10 = dump2;
  for (int r = 3; r <= 10; ++r) dump10 += (r < 10 ? "0" : "") + std::to_string(r) + ": .F.; .F.; \n";
  EXPECT_EQ(diagnostic([&] { a.set(3, 0, 1); }),
            "column 0 lies outside the 2 columns of the array\n\nArray dimensions: 12 x 2\n"
            "Array parameters: fila = 3 columna = 0\n\nArray dump:\n" + dump10);
  try {
    a.get(0);
    ADD_FAILURE() << "get(0) gave a cell";
  } catch (const array_error& e) {
    EXPECT_EQ(e.cause(), "row 0 lies outside the 12 rows of the array");
  }
}

}  // namespace
