/* The public header compiles as C, and its records have the sizes that callers rely on. */
#include "Remuxo/Remuxo.h"

#include <stddef.h>

_Static_assert(sizeof(RX_FRAME_INFO) == 256, "RX_FRAME_INFO is 256 bytes");
_Static_assert(offsetof(RX_FRAME_INFO, pts) == 36, "the PTS lies at 36");
_Static_assert(offsetof(RX_FRAME_INFO, valid) == 92, "valid lies at 92");
_Static_assert(sizeof(RX_BACKUP_INFO) == 40, "RX_BACKUP_INFO is 40 bytes");
_Static_assert(sizeof(RX_DUMP_PARAM) == 24, "RX_DUMP_PARAM is 24 bytes");

const char* VersionFromC(void)
{
    return RX_GetVersion();
}
