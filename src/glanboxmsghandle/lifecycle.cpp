#include "glanboxmsghandle/lifecycle.h"

std::atomic<bool> bInitFuncCallFlag{false};
