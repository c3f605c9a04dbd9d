#pragma once
// How the camera list orders its rows when a column title is clicked: the cell comparison of
// each column and the quicksort that exchanges rows in place. Equal cells are not exchanged, so
// rows whose cells compare equal may keep or change their order exactly as the exchanges fall.
// Thread-safety: pure functions.

#include <functional>
#include <string>

namespace korvane {

// Negative, zero or positive as cell a of `column` sorts before, with or after cell b.
// Columns 2-5 compare as integers, 6 as the whole part of the difference of two numbers,
// the others as plain text; "0 sec" counts as "1 sec"; an empty number cell is the smallest.
int CompareListCells(int column, const std::string& a, const std::string& b);

// Sorts rows low..high by the texts that `text` gives for a row, calling `exchange` for
// each pair of rows it swaps. The texts must follow the exchanges.
void QuickSortRows(int low, int high, int column, bool ascending,
                   const std::function<std::string(int)>& text,
                   const std::function<void(int, int)>& exchange);

}  // namespace korvane
