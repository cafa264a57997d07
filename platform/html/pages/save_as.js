// The save-as page: the program proposes a path and file types; the person edits the
// path, and confirms replacing a file that exists ("mode" = "confirm").
let filtersShown = '';

function showMode() {
    const confirming = document.getElementById('mode').value === 'confirm';
    document.getElementById('choose').hidden = confirming;
    document.getElementById('confirm').hidden = !confirming;
    document.getElementById('btnSave').hidden = confirming;
    document.getElementById('btnReplace').hidden = !confirming;
    document.getElementById('btnKeep').hidden = !confirming;
    document.getElementById(confirming ? 'btnKeep' : 'path').focus();
}

function showFilters() {
    const text = document.getElementById('filters').value;
    if (text === filtersShown) return;
    filtersShown = text;
    const select = document.getElementById('filter');
    select.replaceChildren();
    let filters = [];
    try {
        filters = JSON.parse(text);
    } catch (e) {
        filters = [];
    }
    for (const [index, description] of filters.entries()) {
        const option = document.createElement('option');
        option.value = String(index);
        option.textContent = description;
        select.appendChild(option);
    }
    select.parentElement.hidden = filters.length === 0;
}

function showLabels() {
    let labels = {};
    try {
        labels = JSON.parse(document.getElementById('labels').value);
    } catch (e) {
        labels = {};
    }
    for (const [id, text] of Object.entries(labels)) {
        const el = document.getElementById(id);
        if (el) el.textContent = text;
    }
}

function refresh() {
    showLabels();
    showFilters();
    showMode();
}

document.addEventListener('qvready', refresh);
document.addEventListener('qvchange', refresh);
document.getElementById('path').addEventListener('keydown', (event) => {
    if (event.key === 'Enter') document.getElementById('btnSave').click();
});
