// The page side of the program's page bridge. A page includes it with
// <script src="qvbridge.js"></script>; the program then writes element values into the
// page, reads them back, hears the clicks it asked for and calls the page's global
// functions by name. Values always go in as text (value, checked, textContent), never as
// markup. A page that needs the program's first values waits for the "qvready" event,
// and hears of later ones by "qvchange"; its script may report actions of its own with
// qvbridge.click(id).
(() => {
    'use strict';

    let socket = null;
    let clicks = new Set();
    let bound = [];
    let closing = false;

    const isChoice = (el) => el instanceof HTMLInputElement && (el.type === 'checkbox' || el.type === 'radio');
    const isField = (el) =>
        el instanceof HTMLInputElement || el instanceof HTMLSelectElement || el instanceof HTMLTextAreaElement;

    function readValue(el) {
        if (isChoice(el)) return el.checked ? '1' : '0';
        if (isField(el)) return el.value;
        return el.textContent;
    }

    function writeValue(el, value) {
        const text = String(value);
        if (isChoice(el)) {
            el.checked = text === '1' || text === 'true';
        } else if (isField(el)) {
            el.value = text;
        } else {
            el.textContent = text;
        }
    }

    function snapshot(ids) {
        const values = {};
        for (const id of ids) {
            const el = document.getElementById(id);
            if (el) values[id] = readValue(el);
        }
        return values;
    }

    function apply(values) {
        for (const [id, value] of Object.entries(values || {})) {
            const el = document.getElementById(id);
            if (el) writeValue(el, value);
        }
    }

    function send(message) {
        if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(message));
    }

    function call(message) {
        const fn = Object.prototype.hasOwnProperty.call(window, message.fn) ? window[message.fn] : undefined;
        if (typeof fn !== 'function') {
            send({t: 'ret', seq: message.seq, ok: false, error: 'unknown'});
            return;
        }
        let result;
        try {
            result = fn.apply(window, (message.args || []).map(String));
        } catch (e) {
            send({t: 'ret', seq: message.seq, ok: false, error: 'exception', detail: String(e)});
            return;
        }
        send({t: 'ret', seq: message.seq, ok: true, value: typeof result === 'string' ? result : null});
    }

    function close() {
        closing = true;
        if (socket) socket.close();
        window.close();
        // A window that the browser would not let the script close is left empty.
        setTimeout(() => document.documentElement.replaceChildren(), 200);
    }

    function receive(event) {
        let message;
        try {
            message = JSON.parse(event.data);
        } catch (e) {
            return;
        }
        switch (message.t) {
            case 'init':
                clicks = new Set(message.clicks || []);
                bound = message.bind || [];
                apply(message.values);
                document.dispatchEvent(new Event('qvready'));
                break;
            case 'set':
                apply(message.values);
                document.dispatchEvent(new Event('qvchange'));
                break;
            case 'title':
                document.title = String(message.text);
                break;
            case 'get':
                send({t: 'values', seq: message.seq, values: snapshot(message.ids && message.ids.length ? message.ids : bound)});
                break;
            case 'call':
                call(message);
                break;
            case 'close':
                close();
                break;
        }
    }

    // A page's own script reports an action that is not a plain click (a double click,
    // a menu choice) as a click of a watched id.
    window.qvbridge = Object.freeze({
        click(id) {
            if (clicks.has(id)) send({t: 'click', id: String(id), values: snapshot(bound)});
        },
    });

    document.addEventListener('click', (event) => {
        for (let el = event.target; el && el !== document; el = el.parentNode) {
            if (!(el instanceof Element) || !el.id || !clicks.has(el.id)) continue;
            // A watched link or submit button does what the program says, not what the
            // browser would; a check box still changes.
            if (!isChoice(el)) event.preventDefault();
            send({t: 'click', id: el.id, values: snapshot(bound)});
            return;
        }
    });

    function connect() {
        // The page's own folder on the server: "/d/<page>/".
        const root = location.pathname.split('/').slice(0, 3).join('/');
        socket = new WebSocket('ws://' + location.host + root + '/bridge');
        socket.addEventListener('open', () => send({t: 'hello'}));
        socket.addEventListener('message', receive);
        socket.addEventListener('close', () => {
            socket = null;
            if (!closing) document.documentElement.classList.add('qv-disconnected');
        });
    }

    if (document.readyState === 'loading') {
        document.addEventListener('DOMContentLoaded', connect);
    } else {
        connect();
    }
})();
