# Sourced by the archive cases: five logs that test the ends of a file (a
# CR LF file of random letters, one without a line end at its end, one
# with a Ctrl-Z, one record of the most characters, an empty one), their
# conversions alone one after another (alone.clf), the same archives of
# them (logs.tar, logs.tar.gz, logs.zip), and the checks of an output.
# The same archive bytes in every run, so that the offsets said are too.
tar() { command tar "$@" --mtime=@0 --owner=0 --group=0 --numeric-owner; }
mkdir logs
# Lines of random letters, the same in every run, which compress little:
# a cut falls inside them.
python3 -c '
import random
random.seed(1)
for _ in range(700):
    print(" ".join("".join(random.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(6)) for _ in range(10)), end="\r\n")
' > logs/a.log
{ yes "$line" | head -n 30; printf '%s' "$line"; } > logs/b.log            # no line end at its end
{ yes "$line" | head -n 10; printf '\032'; yes "$line" | head -n 5; } > logs/c.log  # a Ctrl-Z
head -c 2047 /dev/zero | tr '\0' 'x' > logs/d.log                       # one record of the most characters
: > logs/e.log
files=(a.log b.log c.log d.log e.log)
for file in "${files[@]}"; do plovex "logs/$file" one.clf > /dev/null; cat one.clf; done > alone.clf
check() { # label, output, the conversion it must equal
    cmp -s "$2" "$3" && echo "$1: as its files alone" || echo "$1: DIFFERENT"
}
run() { # label, input, the conversion it must equal
    plovex "$2" out.clf; echo " status $?"
    check "$1" out.clf "$3"
}
whole_prefix() { # label, output, the conversion it must start with
    size=$(stat -c %s "$2")
    [ "$size" -gt 0 ] && cmp -s "$2" <(head -c "$size" "$3") && tail -c 1 "$2" | cmp -s - <(echo) &&
        echo "$1: whole lines of its files" || echo "$1: NOT whole lines of its files"
}
damaged() { # label, input, the conversion it must start with
    plovex "$2" out.clf; echo " status $?"
    whole_prefix "$1" out.clf "$3"
}
(cd logs && tar cf ../logs.tar "${files[@]}" && zip -q -X ../logs.zip "${files[@]}")
gzip -n -c logs.tar > logs.tar.gz
