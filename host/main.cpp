#include "app/startup.hpp"

int main() { tw::run(); }
