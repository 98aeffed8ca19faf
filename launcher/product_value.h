#pragma once
#include "product/product_key.h"

// Reads a value of the product's key into `buffer`, as readMachineText does; a key or value that
// cannot be read is logged as a failure of `caller`.
bool readProductValue(const char* caller, const char* name, char (&buffer)[VALUE_BUFFER_SIZE]);
