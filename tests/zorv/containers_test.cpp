// The growable containers: growth figures, comparisons and the array's
// diagnostic text, byte for byte.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/settings.h"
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

// The cause array_error gives (the caught failure's message), the message of
// the class library's own error, "no failure", or the other exception's name.
template <class F>
std::string failure(F&& body) {
  try {
    body();
  } catch (const array_error& e) {
    return e.cause();
  } catch (const xc::zorv::error& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("another exception: ") + typeid(e).name() + ": " + e.what();
  }
  return "no failure";
}

// CellBound sets the installation's cell bound for one test.
class CellBound {
 public:
  explicit CellBound(std::uint64_t cells) : saved_(xc::platform::settings().maxContainerCells) {
    xc::platform::settings().maxContainerCells = cells;
  }
  ~CellBound() { xc::platform::settings().maxContainerCells = saved_; }

 private:
  std::uint64_t saved_;
};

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

// Fields that the owner writes never lead an operation outside the storage,
// into an overflow or a wild allocation: it fails with the stack's error and
// leaves the stack as it was, or it succeeds.
TEST(Stack, HostileFieldsFailWithItsError) {
  enum op { push, pop, empty };
  struct Case {
    const char* name;
    int tope, paso, capacidad;
    op operation;
    std::string want;  // the error's message, or "no failure"
  } cases[] = {
      {"full at INT_MAX", INT_MAX, 10, INT_MAX, push, "a stack of 2147483657 cells is too large"},
      {"tope INT_MAX", INT_MAX, 10, 10, push, "position 2147483648 lies outside the 10 cells of the stack"},
      {"tope INT_MIN", INT_MIN, 10, 10, push, "position -2147483647 lies outside the 10 cells of the stack"},
      {"full below zero", -20, 10, -20, push, "a stack of -10 cells cannot be made"},
      {"full just below zero", -5, 10, -5, push, "position -4 lies outside the 5 cells of the stack"},
      {"step INT_MAX", 10, INT_MAX, 10, push, "a stack of 2147483657 cells is too large"},
      {"step past the bound", 10, 200000000, 10, push, "a stack of 200000010 cells is too large"},
      {"step zero", 10, 0, 10, push, "the stack cannot grow by a step of 0"},
      {"step INT_MIN", 10, INT_MIN, 10, push, "the stack cannot grow by a step of -2147483648"},
      {"capacidad INT_MIN", 5, 10, INT_MIN, push, "no failure"},
      {"capacidad past the storage", 10, 10, 20, push, "position 11 lies outside the 10 cells of the stack"},
      {"pop tope INT_MIN", INT_MIN, 10, 10, pop, "pop of an empty stack"},
      {"pop tope INT_MAX", INT_MAX, 10, 10, pop, "position 2147483647 lies outside the 10 cells of the stack"},
      {"pop capacidad INT_MAX", 1, 10, INT_MAX, pop, "a stack of 2147483637 cells is too large"},
      {"pop capacidad INT_MIN", 5, 10, INT_MIN, pop, "no failure"},
      {"pop step INT_MIN", 5, INT_MIN, 10, pop, "no failure"},
      {"pop step INT_MAX", 5, INT_MAX, INT_MAX, pop, "no failure"},
      {"empty step INT_MAX", 3, INT_MAX, 10, empty, "a stack of 2147483647 cells is too large"},
      {"empty step negative", 3, -1, 10, empty, "a stack of -1 cells cannot be made"},
      {"empty step zero", 3, 0, 10, empty, "no failure"},
  };
  for (const auto& c : cases) {
    stack s;
    s.tope = c.tope;
    s.paso = c.paso;
    s.capacidad = c.capacidad;
    std::string got = failure([&] {
      if (c.operation == push) s.push("x");
      if (c.operation == pop) s.pop();
      if (c.operation == empty) s.empty();
    });
    EXPECT_EQ(got, c.want) << c.name;
    if (got == "no failure") continue;
    EXPECT_EQ(s.tope, c.tope) << c.name;  // a failure changes nothing
    EXPECT_EQ(s.paso, c.paso) << c.name;
    EXPECT_EQ(s.capacidad, c.capacidad) << c.name;
    EXPECT_EQ(s.vector, std::vector<value>(10)) << c.name;
  }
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

TEST(Collection, HostileFieldsFailWithItsError) {
  enum op { add, find, empty };
  struct Case {
    const char* name;
    int tope, paso, capacidad;
    op operation;
    std::string want;  // the error's message, or "no failure"
  } cases[] = {
      {"full at INT_MAX", INT_MAX, 10, INT_MAX, add, "a collection of 2147483657 rows is too large"},
      {"tope INT_MAX", INT_MAX, 10, 10, add, "row 2147483648 lies outside the 10 rows of the collection"},
      {"tope INT_MIN", INT_MIN, 10, 10, add, "row -2147483647 lies outside the 10 rows of the collection"},
      {"full below zero", -20, 10, -20, add, "a collection of -10 rows cannot be made"},
      {"step INT_MAX", 10, INT_MAX, 10, add, "a collection of 2147483657 rows is too large"},
      // A row is two cells: 60,000,010 rows pass the bound of 100,000,000 cells.
      {"step past the bound", 10, 60000000, 10, add, "a collection of 60000010 rows is too large"},
      {"step zero", 10, 0, 10, add, "the collection cannot grow by a step of 0"},
      {"capacidad INT_MIN", 5, 10, INT_MIN, add, "no failure"},
      {"find with tope INT_MAX", INT_MAX, 10, 10, find, "no failure"},
      {"find with tope INT_MIN", INT_MIN, 10, 10, find, "no failure"},
      {"empty step INT_MAX", 3, INT_MAX, 10, empty, "a collection of 2147483647 rows is too large"},
      {"empty step negative", 3, -1, 10, empty, "a collection of -1 rows cannot be made"},
  };
  for (const auto& c : cases) {
    collection l;
    l.tope = c.tope;
    l.paso = c.paso;
    l.capacidad = c.capacidad;
    std::string got = failure([&] {
      if (c.operation == add) l.add("k", "d");
      if (c.operation == find) l.find(false);
      if (c.operation == empty) l.empty();
    });
    EXPECT_EQ(got, c.want) << c.name;
    if (got == "no failure") continue;
    EXPECT_EQ(l.tope, c.tope) << c.name;  // a failure changes nothing
    EXPECT_EQ(l.paso, c.paso) << c.name;
    EXPECT_EQ(l.capacidad, c.capacidad) << c.name;
    EXPECT_EQ(l.vector.size(), 10u) << c.name;
  }
  collection l;
  l.tope = INT_MAX;  // the walk stops at the storage's end
  EXPECT_EQ(l.find(true), 0);
  EXPECT_EQ(failure([&] { l.item(INT_MIN); }), "position -2147483648 lies outside the 10 rows of the collection");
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

// Growth that the former fixed cap of 2^21 cells refused: a 25-column array
// failed at row 83,882. The storage holds its cells without slack: each row
// exactly `columns` cells of sizeof(value) bytes.
TEST(Array, GrowsPastTwoMillionCells) {
  array a(1, 25);
  for (int r = 1; r <= 100000; ++r) a.set(r, 1, r);
  EXPECT_EQ(a.rows, 100001);
  EXPECT_EQ(a.tope, 100000);
  EXPECT_EQ(a.get(83882), value(83882));
  EXPECT_EQ(a.get(100000), value(100000));
  EXPECT_EQ(a.get(100001), value(false));
  ASSERT_EQ(a.cells.size(), 100001u);
  size_t held = 0;
  for (const auto& row : a.cells) held += row.capacity();
  EXPECT_EQ(held, 100001u * 25);
  EXPECT_LE(a.cells.capacity(), 2u * a.cells.size());
  EXPECT_LE(sizeof(value), 40u);  // so the 2.5 million cells take about 100 MB
}

// Fields that the owner writes and wild arguments fail with the array's
// diagnostic, before anything is allocated (under AddressSanitizer a wild
// allocation would end the test), and never overflow.
TEST(Array, HostileFieldsAndRowsFailWithTheDiagnostic) {
  struct Case {
    const char* name;
    std::function<void(array&)> body;
    std::string want;  // the diagnostic's cause, or "no failure"
  } cases[] = {
      {"wild row", [](array& a) { a.set(INT_MAX, 1, 1); }, "an array of 2147483651 x 25 cells is too large"},
      {"row past the bound", [](array& a) { a.set(4000001, 1, 1); }, "an array of 4000001 x 25 cells is too large"},
      {"checksize INT_MAX", [](array& a) { a.checksize(INT_MAX); }, "an array of 2147483651 x 25 cells is too large"},
      {"cprow to INT_MAX", [](array& a) { a.cprow(1, INT_MAX); }, "an array of 2147483651 x 25 cells is too large"},
      {"addto at INT_MAX", [](array& a) { a.addto(INT_MAX, 1, 1); }, "an array of 2147483651 x 25 cells is too large"},
      {"assign at INT_MAX", [](array& a) { a.assign(INT_MAX, 1); }, "an array of 2147483651 x 25 cells is too large"},
      {"step INT_MAX", [](array& a) { a.step = INT_MAX, a.set(2, 1, 1); },
       "an array of 2147483648 x 25 cells is too large"},
      {"step zero", [](array& a) { a.step = 0, a.set(2, 1, 1); }, "the array cannot grow by a step of 0"},
      {"step INT_MIN", [](array& a) { a.step = INT_MIN, a.set(2, 1, 1); },
       "the array cannot grow by a step of -2147483648"},
      {"rows INT_MIN", [](array& a) { a.rows = INT_MIN, a.set(5, 1, 1); }, "no failure"},
      {"rows near INT_MAX", [](array& a) { a.rows = INT_MAX - 5, a.checksize(INT_MAX); },
       "an array of 2147483652 x 25 cells is too large"},
      {"rows INT_MAX", [](array& a) { a.rows = INT_MAX, a.set(5, 1, 1); }, "row 5 lies outside the 1 rows of the array"},
      {"columns INT_MAX", [](array& a) { a.columns = INT_MAX, a.checksize(2); },
       "an array of 11 x 2147483647 cells is too large"},
      {"columns zero", [](array& a) { a.columns = 0, a.checksize(2); }, "an array of 11 x 0 cannot be made"},
      {"columns INT_MIN", [](array& a) { a.columns = INT_MIN, a.checksize(2); },
       "an array of 11 x -2147483648 cannot be made"},
      {"columns written wider", [](array& a) { a.columns = 30, a.set(12, 30, 1), a.get(1, 30); }, "no failure"},
      {"tope INT_MAX", [](array& a) { a.tope = INT_MAX, a.find(true); }, "row 2 lies outside the 1 rows of the array"},
      {"tope INT_MIN", [](array& a) { a.tope = INT_MIN, a.find(true); }, "no failure"},
      {"find limit INT_MAX", [](array& a) { a.find(true, 1, INT_MAX); }, "row 2 lies outside the 1 rows of the array"},
      {"sort count INT_MAX", [](array& a) { a.sort(1, INT_MAX); },
       "a sort of 2147483647 rows does not fit the 1 rows of the array"},
      {"sort count INT_MIN", [](array& a) { a.sort(1, INT_MIN); },
       "a sort of -2147483648 rows does not fit the 1 rows of the array"},
      {"get INT_MIN", [](array& a) { a.get(INT_MIN, INT_MIN); }, "row -2147483648 lies outside the 1 rows of the array"},
      {"inscol INT_MAX", [](array& a) { a.inscol(INT_MAX); }, "column 2147483647 lies outside the 25 columns of the array"},
      {"delcol INT_MIN", [](array& a) { a.delcol(INT_MIN); },
       "column -2147483648 lies outside the 25 columns of the array"},
      {"made INT_MAX x INT_MAX", [](array&) { array(INT_MAX, INT_MAX); },
       "an array of 2147483647 x 2147483647 cells is too large"},
      {"made -1 x 5", [](array&) { array(-1, 5); }, "an array of -1 x 5 cannot be made"},
  };
  for (auto& c : cases) {
    array a(1, 25);
    EXPECT_EQ(failure([&] { c.body(a); }), c.want) << c.name;
  }
  array a(1, 25);
  EXPECT_NE(diagnostic([&] { a.set(INT_MAX, 1, 1); }).find("Array parameters: fila = 2147483647 columna = 1\n"),
            std::string::npos);
  EXPECT_EQ(a.rows, 1);  // a refused growth leaves the storage as it was
  EXPECT_EQ(a.cells.size(), 1u);
  EXPECT_EQ(a.tope, 0);
}

// The installation's cell bound holds for every container.
TEST(Containers, GrowthStopsAtTheCellBound) {
  CellBound bound(1000);

  stack s;
  for (int i = 0; i < 1000; ++i) s.push(i);
  EXPECT_EQ(failure([&] { s.push(0); }), "a stack of 1010 cells is too large");
  EXPECT_EQ(s.tope, 1000);

  collection l;  // 2 cells a row
  for (int i = 0; i < 500; ++i) l.add(i, i);
  EXPECT_EQ(failure([&] { l.add(0, 0); }), "a collection of 510 rows is too large");
  EXPECT_EQ(l.tope, 500);

  array a(1, 25);
  a.set(31, 1, 1);  // 31 x 25 = 775 cells
  EXPECT_EQ(failure([&] { a.set(32, 1, 1); }), "an array of 41 x 25 cells is too large");
  EXPECT_EQ(a.rows, 31);
  EXPECT_EQ(a.tope, 31);

  array full(40, 25);  // exactly the bound
  EXPECT_EQ(failure([&] { full.inscol(1); }), "an array of 40 x 26 cells is too large");
  EXPECT_EQ(failure([] { array(41, 25); }), "an array of 41 x 25 cells is too large");
  EXPECT_EQ(failure([&] { full.copy(std::vector<std::vector<value>>(1001, {1})); }),
            "an array of 1001 x 1 cells is too large");
  EXPECT_EQ(full.rows, 40);
}

}  // namespace
