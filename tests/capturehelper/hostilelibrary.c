/* Stands for code an attacker wants loaded: wherever it is loaded, the
 * process ends at once with a status the tests look for. */
#include <unistd.h>

__attribute__((constructor)) static void announceLoad(void)
{
    _exit(HOSTILE_EXIT_CODE);
}
