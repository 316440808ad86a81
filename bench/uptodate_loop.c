/* The yardstick of an up-to-date re-run: only the work it cannot avoid.
 *   quarv_uptodate_loop TREE OUT
 * Every folder under TREE is listed once; then two threads take folders in
 * turn, and for each "*.quarv" file found there look up the asset and both of its possible outputs
 * (NAME.dds and NAME.png in the same folder under OUT) relative to folders
 * they hold open, and write one line each, as it is decided, in no order.
 * Exit status 1 when something could not be listed or an output was not
 * current, so a benchmark that times it also checks it. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

struct Folder {
  char* relative; /* to both roots; "" for the roots themselves */
  char* names;    /* its assets' names, each ended by a NUL */
  size_t length;  /* of names */
};

static struct Folder* g_folders;
static size_t g_count, g_capacity;
static size_t g_next;
static int g_tree = -1, g_out = -1;
static int g_failed;
static const char *g_treeName, *g_outName;

static size_t AddFolder(const char* relative) {
  if (g_count == g_capacity) {
    g_capacity = g_capacity ? 2 * g_capacity : 64;
    g_folders = realloc(g_folders, g_capacity * sizeof *g_folders);
    if (g_folders == NULL) exit(2);
  }
  struct Folder* folder = &g_folders[g_count];
  folder->relative = strdup(relative);
  folder->names = NULL;
  folder->length = 0;
  if (folder->relative == NULL) exit(2);
  return g_count++;
}

static int IsAssetName(const char* name, size_t length) {
  return length > 6 && strcmp(name + length - 6, ".quarv") == 0;
}

/* The folder's assets and the folders below it, found by their entries'
 * types alone. */
static void Walk(const char* relative) {
  const size_t at = AddFolder(relative);
  const int fd = openat(g_tree, *relative ? relative : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd < 0 ? NULL : fdopendir(fd);
  if (dir == NULL) {
    g_failed = 1;
    return;
  }
  const struct dirent* entry;
  while ((entry = readdir(dir)) != NULL) {
    const size_t length = strlen(entry->d_name);
    if (entry->d_type != DT_DIR && IsAssetName(entry->d_name, length)) {
      struct Folder* folder = &g_folders[at];
      folder->names = realloc(folder->names, folder->length + length + 1);
      if (folder->names == NULL) exit(2);
      memcpy(folder->names + folder->length, entry->d_name, length + 1);
      folder->length += length + 1;
      continue;
    }
    if (entry->d_type != DT_DIR || strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    char path[4096];
    snprintf(path, sizeof path, "%s%s%s", relative, *relative ? "/" : "", entry->d_name);
    Walk(path);
  }
  closedir(dir);
}

static long long Nanoseconds(const struct timespec* t) { return (long long)t->tv_sec * 1000000000 + t->tv_nsec; }

/* quarv's rule: not older than the asset's modification time, and later than its change time. */
static int Current(const struct stat* asset, const struct stat* output) {
  const long long written = Nanoseconds(&output->st_mtim);
  return S_ISREG(output->st_mode) && written >= Nanoseconds(&asset->st_mtim) && written > Nanoseconds(&asset->st_ctim);
}

static void* Worker(void* unused) {
  (void)unused;
  for (;;) {
    const size_t i = __atomic_fetch_add(&g_next, 1, __ATOMIC_RELAXED);
    if (i >= g_count) return NULL;
    const struct Folder* folder = &g_folders[i];
    if (folder->length == 0) continue;
    const char* relative = *folder->relative ? folder->relative : ".";
    const int in = openat(g_tree, relative, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int out = openat(g_out, relative, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (in < 0 || out < 0) {
      g_failed = 1;
      if (in >= 0) close(in);
      if (out >= 0) close(out);
      continue;
    }
    for (const char* name = folder->names; name < folder->names + folder->length; name += strlen(name) + 1) {
      const size_t length = strlen(name);
      char dds[4096], png[4096], line[8192];
      snprintf(dds, sizeof dds, "%.*s.dds", (int)(length - 6), name);
      snprintf(png, sizeof png, "%.*s.png", (int)(length - 6), name);
      struct stat asset, ddsStat, pngStat;
      const int there = fstatat(in, name, &asset, 0) == 0;
      const int ddsThere = fstatat(out, dds, &ddsStat, 0) == 0;
      const int pngThere = fstatat(out, png, &pngStat, 0) == 0;
      const int current = there && ((ddsThere && Current(&asset, &ddsStat)) != (pngThere && Current(&asset, &pngStat)));
      if (!current) g_failed = 1;
      const int n = snprintf(line, sizeof line, "%s %s/%s/%s -> %s/%s/%s (up to date)\n", current ? "skipped" : "STALE",
                             g_treeName, relative, name, g_outName, relative, ddsThere ? dds : png);
      if (write(1, line, (size_t)n) != n) g_failed = 1;
    }
    close(in);
    close(out);
  }
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: quarv_uptodate_loop TREE OUT\n");
    return 2;
  }
  g_treeName = argv[1];
  g_outName = argv[2];
  g_tree = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  g_out = open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (g_tree < 0 || g_out < 0) return 2;
  Walk("");
  pthread_t other;
  const int started = pthread_create(&other, NULL, Worker, NULL) == 0;
  Worker(NULL);
  if (started) pthread_join(other, NULL);
  return g_failed;
}
