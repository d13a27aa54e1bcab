# Script mode helper of kavrin_embed: IN, OUT, SYMBOL, BASE (the build
# folder, where the compiler runs), ROOT (the checkout).
# The bytes are pulled in by the assembler (.incbin), so large files cost
# nothing at configure time; the content hash in the source makes every
# change of the file a change of the source, which recompiles it (and keeps
# ccache from serving a stale object). The file is named relative to the
# build folder when it is in the checkout, so the source is the same in every checkout and the
# compiler cache can share its object between them.
file(SHA256 "${IN}" digest)
# Files outside the checkout (system fonts) keep their absolute names.
set(in_path "${IN}")
string(FIND "${IN}" "${ROOT}/" at)
if(at EQUAL 0)
  file(RELATIVE_PATH in_path "${BASE}" "${IN}")
endif()
file(SIZE "${IN}" size)
file(WRITE "${OUT}.tmp"
"// Generated from ${in_path} (sha256 ${digest}); do not edit.
#include <cstddef>
extern \"C\" const unsigned char ${SYMBOL}_data[];
__asm__(\".section .rodata\\n\"
        \".global ${SYMBOL}_data\\n\"
        \".balign 16\\n\"
        \"${SYMBOL}_data:\\n\"
        \".incbin \\\"${in_path}\\\"\\n\"
        \".byte 0\\n\"
        \".previous\\n\");
extern const unsigned char* const ${SYMBOL} = ${SYMBOL}_data;
extern const std::size_t ${SYMBOL}_size = ${size};
")
file(RENAME "${OUT}.tmp" "${OUT}")
