// The interface tables of a class as clang lays them out for a target, read from its layout dump.
#pragma once

#include <string>
#include <vector>

// Clang's two models of where virtual functions go: the Itanium C++ ABI (g++, also mingw) and
// Microsoft's.
enum class Abi { Itanium, Microsoft };

// One table: the sub-objects whose pointers reach it, and its functions in slot order.
struct VirtualTable {
    std::vector<std::string> subobjects;
    std::vector<std::string> entries;
};

struct LayoutDump {
    // clang's exit status; its diagnostics went to the test's standard error.
    int status = -1;
    std::string text;
};

// clang++ (CLANGXX_PROGRAM) run on layout_unit.cpp for `target`, printing every table it laid out.
LayoutDump dumpLayouts(const std::string& target);

// The tables of `completeClass` in `dump`, in the order clang printed them.
std::vector<VirtualTable> tablesOf(const std::string& dump, Abi abi,
                                   const std::string& completeClass);

// The table that a pointer to the sub-object `subobject` reaches, or null.
const VirtualTable* tableSeenAs(const std::vector<VirtualTable>& tables,
                                const std::string& subobject);
