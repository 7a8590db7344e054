#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: tessela script|sql|schema|translate|site ...\n";
    return 2;
  }
  std::cerr << "tessela: unknown command " << argv[1] << "\n";
  return 2;
}
