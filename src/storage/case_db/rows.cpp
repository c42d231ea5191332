/*
 * Placeholder until the row readers land.
 */
#include "storage/case_db/rows.h"
