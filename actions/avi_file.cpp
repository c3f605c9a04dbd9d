/*
 * Gives CAVIFile its default constructor and destructor, defined out of line.
 */
#include "actions/avi_file.h"

namespace korvane {

CAVIFile::CAVIFile() = default;
CAVIFile::~CAVIFile() = default;

}  // namespace korvane
