/*
 * Placeholder until the listing lands.
 */
#include "storage/project_tables/listing.h"
