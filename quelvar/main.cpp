#include "quelvar/entry_point.hpp"

int main(int argc, char** argv) { return quelvar::entry_point::run(argc, argv); }
