#include "common/exportframe.h"

std::atomic<bool> bInitFuncCallFlag{false};
