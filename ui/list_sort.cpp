/*
 * Orders camera list rows for a clicked column. CompareListCells decides each column's ordering.
 * QuickSortRows partitions the rows in place around a middle pivot, reading cells only through
 * `text` and moving rows only through `exchange`.
 */
#include "ui/list_sort.h"

#include <cstdlib>

namespace korvane {

int CompareListCells(int column, const std::string& a_in, const std::string& b_in) {
  // A camera testing as often as it can shows "0 sec" and belongs with the 1-second cameras.
  const std::string& a = a_in == "0 sec" ? std::string("1 sec") : a_in;
  const std::string& b = b_in == "0 sec" ? std::string("1 sec") : b_in;
  if (column >= 2 && column <= 6) {
    // An empty cell sorts first: an empty a against a filled b gives 0 - 1 = -1.
    if (a.empty() || b.empty()) return (a.empty() ? 0 : 1) - (b.empty() ? 0 : 1);
    // The difference is cut toward zero, so "5.9" against "3.2" gives 2, and "2.7" against "2.1"
    // gives 0 (equal).
    if (column == 6) return static_cast<int>(std::atof(a.c_str()) - std::atof(b.c_str()));
    const long x = std::atol(a.c_str()), y = std::atol(b.c_str());
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

void QuickSortRows(int low, int high, int column, bool ascending,
                   const std::function<std::string(int)>& text,
                   const std::function<void(int, int)>& exchange) {
  if (low >= high) return;
  // Descending reverses the comparison, not the walk.
  auto compare = [&](const std::string& a, const std::string& b) {
    const int c = CompareListCells(column, a, b);
    return ascending ? c : -c;
  };
  // The pivot text is copied, so exchanges made during the partition do not change it.
  const std::string pivot = text((low + high) / 2);
  int lo = low, hi = high;
  while (hi >= lo) {
    while (lo < high && compare(text(lo), pivot) < 0) ++lo;
    while (hi > low && compare(text(hi), pivot) > 0) --hi;
    if (hi >= lo) {
      // Equal cells are stepped over without an exchange, but both ends still advance.
      if (compare(text(lo), text(hi)) != 0) exchange(lo, hi);
      ++lo;
      --hi;
    }
  }
  if (low < hi) QuickSortRows(low, hi, column, ascending, text, exchange);
  if (lo < high) QuickSortRows(lo, high, column, ascending, text, exchange);
}

}  // namespace korvane
