// The page functions the program calls; each shows what it got, as text.
function show(text) {
    document.getElementById('called').textContent = text;
}
function noArgs() {
    show('noArgs()');
    return 'none';
}
function oneArg(a) {
    show('oneArg(' + a + ')');
    return 'one:' + a;
}
function threeArgs(a, b, c) {
    show('threeArgs(' + a + ', ' + b + ', ' + c + ')');
    return [a, b, c].join('|');
}
function returnsNumber() {
    return 42;
}
function throws() {
    throw new Error('page failure');
}
document.addEventListener('qvready', () => document.body.classList.add('ready'));
