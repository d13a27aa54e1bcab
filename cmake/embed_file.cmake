# Script mode helper of kavrin_embed: IN, OUT, SYMBOL.
# The bytes are pulled in by the assembler (.incbin), so large files cost
# nothing at configure time; the content hash in the source makes every
# change of the file a change of the source, which recompiles it (and keeps
# ccache from serving a stale object).
file(SHA256 "${IN}" digest)
file(SIZE "${IN}" size)
file(WRITE "${OUT}.tmp"
"// Generated from ${IN} (sha256 ${digest}); do not edit.
#include <cstddef>
extern \"C\" const unsigned char ${SYMBOL}_data[];
__asm__(\".section .rodata\\n\"
        \".global ${SYMBOL}_data\\n\"
        \".balign 16\\n\"
        \"${SYMBOL}_data:\\n\"
        \".incbin \\\"${IN}\\\"\\n\"
        \".byte 0\\n\"
        \".previous\\n\");
extern const unsigned char* const ${SYMBOL} = ${SYMBOL}_data;
extern const std::size_t ${SYMBOL}_size = ${size};
")
file(RENAME "${OUT}.tmp" "${OUT}")
