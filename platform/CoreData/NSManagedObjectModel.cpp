#include "NSManagedObjectModel.h"
