// What the tests use beside the engine's interfaces. No run of the program
// calls these.
#pragma once

// Normaliser (engine/normalize.h): the count of consecutive line feeds met so
// far with no other byte between.
int newlineRun();
