// libgsf and the few GLib functions that the structured storage calls, opened with dlopen the
// first time a compound file is read or written. Linked directly, libgsf would bring GLib,
// GIO, libxml2 and ICU into every start of every kit program, though most never touch a
// compound file. Private to platform/com; any thread may call; the table lives until exit.
#pragma once

#include <gsf/gsf-infile-impl.h>
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-input.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-output.h>
#include <gsf/gsf-utils.h>

#include <string>

namespace mp::gsf {

// Each member is named and typed after the library function that it points to.
struct Api {
// clang-format off
#define MP_GSF_FUNCTIONS(X)         \
  X(gsf_init)                       \
  X(g_log_set_handler)              \
  X(g_object_unref)                 \
  X(g_error_free)                   \
  X(g_unichar_toupper)              \
  X(g_type_check_instance_is_a)     \
  X(gsf_infile_get_type)            \
  X(gsf_infile_msole_get_type)      \
  X(gsf_outfile_msole_get_type)     \
  X(gsf_input_stdio_new_FILE)       \
  X(gsf_input_seek)                 \
  X(gsf_input_read)                 \
  X(gsf_input_size)                 \
  X(gsf_infile_msole_new)           \
  X(gsf_infile_msole_get_class_id)  \
  X(gsf_infile_num_children)        \
  X(gsf_infile_name_by_index)       \
  X(gsf_output_stdio_new_FILE)      \
  X(gsf_outfile_msole_new)          \
  X(gsf_outfile_msole_set_class_id) \
  X(gsf_outfile_new_child)          \
  X(gsf_output_write)               \
  X(gsf_output_close)               \
  X(gsf_output_is_closed)
// clang-format on
#define MP_GSF_MEMBER(name) decltype(&::name) name = nullptr;
  MP_GSF_FUNCTIONS(MP_GSF_MEMBER)
#undef MP_GSF_MEMBER

  // What GLib's G_TYPE_CHECK_INSTANCE_TYPE macros answer, through the table.
  bool IsA(const void* object, GType type) const {
    if (!object) return false;
    auto* instance = static_cast<GTypeInstance*>(const_cast<void*>(object));
    return (instance->g_class && instance->g_class->g_type == type) ||
           g_type_check_instance_is_a(instance, type);
  }
};

// The table, loaded and initialised once (libgsf's own warnings silenced); null when libgsf
// cannot be loaded, which is logged once with the loader's reason.
const Api* Libgsf();

// Loads the library of the given name into a new table; null with *error set when the library
// or one of the functions is missing. Libgsf() uses it once; tests call it with other names.
const Api* LoadLibgsf(const char* soname, std::string* error);

}  // namespace mp::gsf
