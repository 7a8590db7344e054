// A program that uses the installed library: creates a class by name and calls it late-bound.
#include <iostream>

#include "component/dispatch.h"
#include "component/registry.h"

int main() {
  auto conn = tessela::CreateObject("Tessela.CConn");
  std::cout << "Tessela.CConn IsWeb = "
            << tessela::get(*conn, "IsWeb").to_string() << "\n";
  for (const auto& name : tessela::registered_classes()) std::cout << name << "\n";
  return 0;
}
