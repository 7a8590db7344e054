// A late-bound program: creates a class by name and reads a property by name.
#include <tessela/tessela.h>

#include <iostream>

int main() {
  auto conn = tessela::CreateObject("Tessela.CConn");
  std::cout << "Tessela.CConn IsWeb = " << tessela::get(*conn, "IsWeb").to_string() << "\n";
  for (const auto& name : tessela::registered_classes()) std::cout << name << "\n";
  return 0;
}
