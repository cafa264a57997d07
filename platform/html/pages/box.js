// The message box: shows the buttons the program asked for, with the labels it sent.
document.addEventListener('qvready', () => {
    const value = (id) => document.getElementById(id).value;
    const shown = {
        ok: ['btnOk'],
        okcancel: ['btnOk', 'btnCancel'],
        yesno: ['btnYes', 'btnNo'],
        yesnocancel: ['btnYes', 'btnNo', 'btnCancel'],
        retrycancel: ['btnRetry', 'btnCancel'],
    }[value('buttons')] || ['btnOk'];
    let labels = {};
    try {
        labels = JSON.parse(value('labels'));
    } catch (e) {
        labels = {};
    }
    for (const button of document.querySelectorAll('footer button')) {
        button.textContent = labels[button.id] || button.id.slice(3);
        button.hidden = !shown.includes(button.id);
        button.classList.toggle('default', button.id === shown[0]);
    }
    const icon = document.getElementById('icon');
    const kind = value('iconKind');
    icon.className = kind || 'none';
    icon.textContent = {error: '\u00d7', question: '?', exclamation: '!', information: 'i'}[kind] || '';
    document.getElementById(shown[0]).focus();
});
