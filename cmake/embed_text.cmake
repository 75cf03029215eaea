# Turn a text file into a header holding it as one constexpr string.
file(READ ${IN} text)
set(delim "orvane_text_")
file(WRITE ${OUT}.tmp "// Generated from ${IN}; do not edit.\n#pragma once\nconstexpr char ${NAME}[] = R\"${delim}(${text})${delim}\";\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
