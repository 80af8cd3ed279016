#include "setup.hpp"

int main(int argc, char** argv) { qb::run(argc, argv); }
