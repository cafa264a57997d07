// The tray program's small windows: the functions the program calls by name, and the
// notice's switch between its two modes. Outside texts (connection names, information
// texts, broker addresses) only ever go in as text.
'use strict';

function fillRows(bodyId, cells, width, makeRow) {
    const body = document.getElementById(bodyId);
    const rows = [];
    for (let i = 0; i + width <= cells.length; i += width) rows.push(makeRow(cells.slice(i, i + width)));
    body.replaceChildren(...rows);
    return String(rows.length);
}

function cell(text) {
    const td = document.createElement('td');
    td.textContent = text;
    td.title = text;
    return td;
}

// The status list: name, "1" when connected, information text; three cells a row.
function setStatusRows(...cells) {
    return fillRows('rows', cells, 3, ([name, connected, information]) => {
        const tr = document.createElement('tr');
        const first = cell(name);
        const mark = document.createElement('span');
        mark.className = connected === '1' ? 'state on' : 'state';
        first.prepend(mark);
        tr.dataset.connected = connected;
        tr.append(first, cell(information));
        return tr;
    });
}

// The version list: file (or broker) name and version (or address); two cells a row.
function setVersionRows(...cells) {
    return fillRows('rows', cells, 2, ([name, version]) => {
        const tr = document.createElement('tr');
        tr.append(cell(name), cell(version));
        return tr;
    });
}

// The screen's work area and the window's place, as "left,top,width,height" and "x,y".
function workArea() {
    const s = window.screen;
    return [s.availLeft || 0, s.availTop || 0, s.availWidth, s.availHeight].join(',');
}

function windowPoint() {
    return [window.screenX, window.screenY].join(',');
}

function moveWindow(x, y) {
    window.moveTo(Number(x), Number(y));
    return windowPoint();
}

function showMode() {
    const mode = document.getElementById('dispmode');
    if (!mode) return;
    for (const part of document.querySelectorAll('[data-mode]')) part.hidden = part.dataset.mode !== mode.value;
    const code = document.getElementById('errorcode');
    const codeLine = document.getElementById('errorline');
    if (code && codeLine) codeLine.hidden = code.textContent === '' || code.textContent === '0';
}

document.addEventListener('qvready', () => {
    showMode();
    document.body.classList.add('ready');
});
document.addEventListener('qvchange', showMode);
