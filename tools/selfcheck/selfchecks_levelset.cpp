// Self-checks of the meshing core.
#include "levelset/kelcufracls_marchingtets.hpp"
#include "levelset/kelcufracls_mtcube.hpp"
#include "selfcheck_registry.hpp"

// Registers the meshing checks during static initialisation, before main asks for the list; each
// body only forwards to the library's function.
RUVIDEZ_SELFCHECK(test_tetorientation) { ruvidez::fractallevelset::test_tetorientation(); }
RUVIDEZ_SELFCHECK(test_mtcube_triangulation) { ruvidez::fractallevelset::test_mtcube_triangulation(); }
RUVIDEZ_SELFCHECK(test_marchingtets) { ruvidez::fractallevelset::test_marchingtets(); }
