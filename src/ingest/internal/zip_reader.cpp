/*
 * Lets libzip read an archive through a ZipView by answering its source commands from a callback.
 * Opening puts the view, an error record and the archive handle in one heap block, and gives the
 * callback that block's address; every later query and entry read goes through the handle and back
 * into the view. Those reads move the view's single position, so calls on one reader must not
 * overlap.
 */
#include "ingest/internal/zip_reader.h"

#include <zip.h>

#include <cerrno>

namespace kavrin::ingest::internal {

struct ZipReader::State {
  // The error record is initialised before the callback can run and finalised only after the
  // archive is discarded.
  explicit State(ZipView v) : view(std::move(v)) { zip_error_init(&error); }
  ~State() {
    // The archive goes first: discarding it frees the source, whose
    // callback still uses the view and the error.
    if (archive != nullptr) zip_discard(archive);
    zip_error_fini(&error);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  ZipView view;
  zip_error_t error;
  zip_t* archive = nullptr;
};

namespace {

// libzip's byte source over a ZipView.
zip_int64_t view_source(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  // This raw pointer stays valid when a ZipReader is moved, since the move passes on the
  // unique_ptr and leaves the State where it is.
  auto* state = static_cast<ZipReader::State*>(user);
  ZipView& view = state->view;
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      return view.seek(0, SEEK_SET) ? 0 : -1;
    case ZIP_SOURCE_READ: {
      std::int64_t n = view.read(data, len);
      if (n < 0) {
        zip_error_set(&state->error, ZIP_ER_READ, EIO);
        return -1;
      }
      return n;
    }
    // Nothing to release here: the State owns the view and outlives the source.
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &state->error);
      if (st == nullptr) return -1;
      zip_stat_init(st);
      st->size = view.size();
      // libzip uses only the stat fields flagged as valid, so the size would be ignored without
      // this bit.
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      // Hands libzip the error that an earlier failed command stored in the State.
      return zip_error_to_data(&state->error, data, len);
    case ZIP_SOURCE_SEEK: {
      auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, len, &state->error);
      if (args == nullptr) return -1;
      if (!view.seek(args->offset, args->whence)) {
        zip_error_set(&state->error, ZIP_ER_SEEK, EINVAL);
        return -1;
      }
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(view.position());
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                            ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS,
                                            -1);
    default:
      zip_error_set(&state->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

Err<std::string> unreadable() { return Err{std::string(kMsgZipUnreadable)}; }

}  // namespace

ZipReader::ZipReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here, not in the header, because destroying the unique_ptr needs the complete State.
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

Result<ZipReader, std::string> ZipReader::open(ZipView view) {
  auto state = std::make_unique<State>(std::move(view));
  // Separate from the State's error, which belongs to the callback; its details are dropped, as
  // callers get one fixed message.
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_function_create(&view_source, state.get(), &error);
  if (source == nullptr) {
    zip_error_fini(&error);
    return unreadable();
  }
  state->archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (state->archive == nullptr) {
    // libzip takes over the source only when the open succeeds, so on failure it is freed here,
    // while the State its callback uses is still alive.
    zip_source_free(source);
    return unreadable();
  }
  return ZipReader(std::move(state));
}

std::uint64_t ZipReader::entry_count() const {
  zip_int64_t n = zip_get_num_entries(state_->archive, 0);
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

std::optional<std::string> ZipReader::raw_name(std::uint64_t index) const {
  const char* name = zip_get_name(state_->archive, index, ZIP_FL_ENC_RAW);
  if (name == nullptr) return std::nullopt;
  return std::string(name);
}

std::optional<std::uint64_t> ZipReader::declared_size(std::uint64_t index) const {
  zip_stat_t st;
  zip_stat_init(&st);
  // A successful stat may still lack the size, hence the check of the valid bit.
  if (zip_stat_index(state_->archive, index, 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0)
    return std::nullopt;
  return st.size;
}

Result<std::string, std::string> ZipReader::read_exact(std::uint64_t index,
                                                       std::uint64_t expected) const {
  // Keeps expected + 1 from wrapping to 0 or being cut by the cast to size_t.
  if (expected >= SIZE_MAX) return unreadable();
  zip_file_t* file = zip_fopen_index(state_->archive, index, 0);
  if (file == nullptr) return unreadable();
  // With expected = 5 the buffer holds 6 bytes: an entry of 5 ends with used = 5 and passes, one
  // of 4 ends short, and a longer one fills the sixth byte, so used = 6 and it is refused.
  std::string data(static_cast<std::size_t>(expected + 1), '\0');
  std::size_t used = 0;
  bool failed = false;
  // Reading on to the end of the stream (a read of 0) lets libzip verify
  // the stored checksum; a stream longer than declared stops at one extra byte.
  while (used < data.size()) {
    zip_int64_t n = zip_fread(file, data.data() + used, data.size() - used);
    if (n < 0) {
      failed = true;
      break;
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  if (zip_fclose(file) != 0 && used <= expected) failed = true;
  if (failed || used != expected) return unreadable();
  // Drops the spare byte.
  data.resize(used);
  return data;
}

}  // namespace kavrin::ingest::internal
