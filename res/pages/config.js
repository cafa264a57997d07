// The settings page (1101) and the sign-up page (1102) of the tray program. The program
// writes the bound element values, reads them back with each watched click, and calls
// the functions below. Texts that come from outside (the account properties, account
// names) are only ever put into the page as text.
(() => {
    'use strict';

    const $ = (id) => document.getElementById(id);
    const all = (selector) => Array.from(document.querySelectorAll(selector));
    const signUp = document.body.dataset.page === 'signup';
    const emailPattern = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
    const minPassword = 4;

    let properties = {};

    function show(id, visible) {
        const el = $(id);
        if (el) el.hidden = !visible;
    }

    // Only one of a group's panels shows at a time.
    function showOnly(selector, id) {
        for (const el of all(selector)) el.hidden = el.id !== id;
    }

    function readProperties() {
        if (!$('properties')) return;
        let value = null;
        try {
            value = JSON.parse($('properties').value || '{}');
        } catch (e) {
            value = null;
        }
        properties = value && typeof value === 'object' && !Array.isArray(value) ? value : {};
    }

    // ---- validity of the form the next click sends ----

    function validEmail(id) {
        return emailPattern.test($(id).value.trim());
    }

    // What the program's handlers need of the fields the next click sends.
    function formValid() {
        if (signUp) {
            if ($('step1').hidden) return true;
            const password = $('password').value;
            return validEmail('email') && password.length >= minPassword && password === $('password2').value;
        }
        switch ($('current_page').value) {
            case 'conn':
                return validEmail('email');
            case 'pass':
                return (
                    $('curpass').value.length > 0 &&
                    $('newpass').value.length >= minPassword &&
                    $('newpass').value === $('newpass2').value
                );
            default:
                return true;
        }
    }

    // Saving an account needs its password as well.
    function saveReady(valid) {
        return valid && (signUp || $('current_page').value !== 'conn' || $('password').value.length > 0);
    }

    function updateValidity() {
        const valid = formValid();
        $('form_valid').value = valid ? '1' : '0';
        for (const el of all('[data-needs-valid]')) el.disabled = !saveReady(valid);
    }

    // ---- the settings page ----

    function selectTab(name) {
        $('current_page').value = name;
        for (const tab of all('.tabs button')) tab.classList.toggle('active', tab.dataset.tab === name);
        for (const section of all('section[data-tab]')) section.hidden = section.dataset.tab !== name;
        show('btnSave', name !== 'switching');
        updateValidity();
    }

    function renderProxy() {
        const named = $('conn_type').value === '1';
        for (const el of all('.proxy-field')) el.disabled = !named;
        const auth = named && $('proxy_authrequired').checked;
        for (const el of all('.proxy-auth-field')) el.disabled = !auth;
    }

    function renderAccount() {
        const offline = properties.status === 'offline';
        document.body.classList.toggle('offline', offline);
        show('auth_verified', !offline && properties.auth === 'Y');
        show('auth_pending', !offline && properties.auth === 'N');
        show('btnResendAuth', !offline && properties.auth === 'N');
        const level = properties.filteringlevel;
        if (level !== undefined && level !== null && $('filteringlevel').querySelector(`option[value="${Number(level)}"]`))
            $('filteringlevel').value = String(Number(level));
        $('filter_offline').hidden = !offline;
        $('filteringlevel').disabled = offline;
    }

    function renderDirection() {
        const v6 = $('vtype').value === '1';
        $('direction_now').textContent = v6 ? $('txt_ipv6').textContent : $('txt_ipv4').textContent;
        for (const radio of all('input[name=direction]')) radio.checked = (radio.value === '1') === v6;
        $('vtype_tobe').value = v6 ? '1' : '0';
        show('connected_note', $('connected').value === 'connected');
        showOnly('.subwin', '');
        show('switch_start', true);
    }

    function renderSettings() {
        readProperties();
        renderAccount();
        renderProxy();
        renderDirection();
        selectTab($('current_page').value || 'conn');
    }

    // ---- the sign-up page ----

    function renderSignUp() {
        const v6 = $('vtype_tobe').value === '1';
        for (const radio of all('input[name=direction]')) radio.checked = (radio.value === '1') === v6;
        wizardStep('0');
    }

    // ---- what the program calls ----

    // The direction switch: "confirm" (the check can run), "disconnecting", "success"
    // (the check reached the service), "failed".
    function showSubWin(which) {
        show('switch_start', false);
        showOnly('.subwin', 'sub_' + which);
        if (which === 'success') $('vtype').value = $('vtype_tobe').value;
    }

    function wizardStep(step) {
        showOnly('.step', 'step' + step);
        for (const el of all('[data-steps]')) el.hidden = !el.dataset.steps.split(' ').includes(String(step));
        show('conn_failed', false);
        for (const el of all('.signup-error')) el.hidden = true;
        updateValidity();
    }

    function failConn() {
        show('conn_failed', true);
    }

    function goOffline(state) {
        document.body.classList.toggle('offline', state === 'on');
        if (!signUp) $('filter_offline').hidden = state !== 'on';
    }

    function applyValues() {
        readProperties();
        if (!signUp) renderAccount();
        updateValidity();
    }

    function refreshForm(email) {
        const shown = $('account_email');
        if (shown) shown.textContent = email;
        for (const id of ['curpass', 'newpass', 'newpass2']) if ($(id)) $(id).value = '';
        updateValidity();
    }

    function displayError(kind, account) {
        for (const el of all('.signup-error')) el.hidden = true;
        show('err_' + kind, true);
        if (kind === 'existing_mac') $('existing_account_name').textContent = account || '';
    }

    // The other page of the dialog (settings to sign-up).
    function loadPage(name) {
        if (/^[0-9]{4}\.html$/.test(name)) location.href = name;
    }

    Object.assign(window, {showSubWin, wizardStep, failConn, goOffline, applyValues, refreshForm, displayError, loadPage});

    // ---- the person's own moves ----

    document.addEventListener('input', updateValidity);
    document.addEventListener('change', (event) => {
        const target = event.target;
        if (target && target.name === 'direction') $('vtype_tobe').value = target.value;
        if (!signUp && (target.id === 'conn_type' || target.id === 'proxy_authrequired')) renderProxy();
        updateValidity();
    });
    for (const tab of all('.tabs button')) tab.addEventListener('click', () => selectTab(tab.dataset.tab));
    for (const back of all('[data-back]')) back.addEventListener('click', () => renderDirection());

    document.addEventListener('qvready', () => {
        if (signUp) {
            renderSignUp();
        } else {
            renderSettings();
            refreshForm($('email').value);
        }
        document.body.classList.add('ready');
    });
})();
