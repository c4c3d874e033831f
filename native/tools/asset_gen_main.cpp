// asset_gen <page build folder> <output .cpp> <namespace::function>
// Writes the file only when its contents change.

#include "asset_gen.hpp"

#include <iostream>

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
        velto_tools::asset_gen::write_if_changed(argv[2], velto_tools::asset_gen::generate(files, argv[3]));
    } catch (const std::exception& e) {
        std::cerr << "asset_gen: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
