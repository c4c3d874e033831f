// asset_gen <page build folder> <output .cpp> <namespace::function>
// Writes the file only when its contents change.

#include "asset_gen.hpp"

#include <fstream>
#include <iostream>
#include <sstream>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::cerr << "usage: asset_gen <dist> <out.cpp> <namespace::function>\n";
        return 2;
    }
    try {
        auto files = velto_tools::asset_gen::read_tree(argv[1]);
        if (files.find("/index.html") == files.end()) {
            std::cerr << "asset_gen: " << argv[1] << " has no index.html\n";
            return 1;
        }
        auto source = velto_tools::asset_gen::generate(files, argv[3]);
        std::ifstream existing(argv[2], std::ios::binary);
        std::ostringstream current;
        current << existing.rdbuf();
        if (existing && current.str() == source)
            return 0;
        std::string temporary = std::string(argv[2]) + ".tmp";
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out << source;
            if (!out) {
                std::cerr << "asset_gen: cannot write " << temporary << "\n";
                return 1;
            }
        }
        if (std::rename(temporary.c_str(), argv[2]) != 0) {
            std::cerr << "asset_gen: cannot write " << argv[2] << "\n";
            return 1;
        }
    } catch (const std::exception& e) {
        std::cerr << "asset_gen: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
