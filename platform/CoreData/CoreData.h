#pragma once
// The object store: a model of entities, a SQLite-backed persistent container, its context,
// fetch requests and fetched-results controllers.
#include <CoreData/NSFetchRequest.h>
#include <CoreData/NSFetchedResultsController.h>
#include <CoreData/NSManagedObject.h>
#include <CoreData/NSManagedObjectContext.h>
#include <CoreData/NSManagedObjectModel.h>
#include <CoreData/NSPersistentContainer.h>
